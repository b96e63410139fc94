import "./base.css";
import { mountWindowRoot } from "../workspace/windowRoot";

// The lazily loaded editor and renderer modules import React and the shell functions by module
// path; the bundler places every module shared with this entry in the main chunk and imports it
// from there, so one instance of each serves the whole page.
mountWindowRoot();
