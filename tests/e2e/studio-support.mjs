// Shared steps of the studio's end-to-end files: finding texts and buttons, opening a section, and
// starting a device that is joined to one project of the fake project service.

import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { invoke, startApp, waitForPage } from "./harness.mjs";
import { startProjectService } from "../fakes/project_service.mjs";

// The studio files share the private session's keyring, so they run only inside
// scripts/with-test-session.sh, one file at a time.
export const inTestSession = process.env.TOLMIRA_TEST_SESSION === "1";
export const needsTestSession = { skip: inTestSession ? false : "needs scripts/with-test-session.sh" };

export async function waitForText(driver, text, timeoutMs = 15000) {
  await driver.wait(
    () => driver.executeScript("return document.body.innerText.includes(arguments[0]);", text),
    timeoutMs,
    `"${text}" did not appear`,
  );
}

export const byButtonText = (label) => By.xpath(`//button[normalize-space(.)=${JSON.stringify(label)}]`);
export const button = (driver, label) => driver.findElement(byButtonText(label));
export const hasButton = async (driver, label) => (await driver.findElements(byButtonText(label))).length > 0;
export const openSection = (driver, label) => driver.findElement(By.css(`nav button[aria-label="${label}"]`)).click();

// Leaves whatever an earlier file left in the shared keyring (tokens this fake does not know count
// as out), joins with `key` through the command, and reloads the page onto the project's home.
export async function joinOnly(driver, key) {
  const listed = await invoke(driver, "tolmira_project_sessions");
  for (const session of listed.ok ? listed.value : []) {
    await invoke(driver, "tolmira_leave_project", { projectId: session.projectId });
  }
  const joined = await invoke(driver, "tolmira_join_project", {
    key,
    operatingSystem: "macos",
    appVersion: "0.1.0",
    termsVersion: "2026-09-04",
  });
  assert.equal(joined.ok, true, JSON.stringify(joined));
  await driver.navigate().refresh();
  await waitForPage(driver);
  await waitForText(driver, "ACTIVE PROJECT");
}

// The program against a fake project service started with `serviceOptions`, joined to
// `projectId` with `key`; stop() leaves the project and ends both.
export async function startJoinedStudio({ key, projectId, serviceOptions = {} }) {
  const service = await startProjectService({ keys: { [key]: projectId }, acceptAnyKey: false, ...serviceOptions });
  const app = await startApp({ env: { TOLMIRA_PROJECT_API_ORIGIN: service.origin } });
  const { driver } = app;
  await waitForPage(driver);
  await joinOnly(driver, key);
  return {
    service,
    app,
    driver,
    async stop() {
      await invoke(driver, "tolmira_leave_project", { projectId }).catch(() => {});
      await app.stop();
      await service.close();
    },
  };
}

// Clicks the element at `clickSelector` and answers, measured inside the page, the milliseconds
// until an element at `readySelector` is there and laid out: the page's own work for the answer,
// whatever the load of the machine running the driver.
export async function pageRoundTrip(driver, clickSelector, readySelector) {
  return driver.executeAsyncScript(
    `const [clickSelector, readySelector, done] = arguments;
     const started = performance.now();
     document.querySelector(clickSelector).click();
     const look = () => {
       const ready = document.querySelector(readySelector);
       if (ready && ready.getBoundingClientRect().height > 0) return done(performance.now() - started);
       requestAnimationFrame(look);
     };
     look();`,
    clickSelector,
    readySelector,
  );
}

// A draft as the fake project service keeps it, with `fields` over the defaults.
export const draftPost = (id, fields = {}) => ({
  id,
  title: `投稿 ${id}`,
  common_caption: "本文",
  platforms: ["facebook"],
  platform_overrides: {},
  media_ids: [],
  status: "draft",
  current_revision: 1,
  updated_at: "2026-03-02T01:00:00Z",
  scheduled_at_utc: null,
  targets: [],
  ...fields,
});
