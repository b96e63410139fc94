#pragma once
// When this process reached each step of its start-up, for the start-up benchmark, which reads
// them with the page's timing: the time before the page's own clock starts is most of a start,
// and without the steps it is one number. Milliseconds on the wall clock, the clock the page's
// clock (performance.timeOrigin) and the benchmark's launch are read on. Only the main thread
// notes and reads them; a step not reached stays 0.

#include <glib.h>

#include <nlohmann/json.hpp>

namespace shell {

struct StartupMarks {
  double entered = 0;      // main() runs: the libraries are loaded and the statics built
  double toolkit = 0;      // GTK is up with its display
  double web_context = 0;  // WebKit's context exists
  double window = 0;       // the main window is shown with its page requested
};

inline StartupMarks& startup_marks() {
  static StartupMarks marks;
  return marks;
}

inline void note_startup(double StartupMarks::* step) {
  startup_marks().*step = static_cast<double>(g_get_real_time()) / 1000.0;
}

inline nlohmann::json startup_marks_json() {
  const StartupMarks& marks = startup_marks();
  return {{"entered", marks.entered},
          {"toolkit", marks.toolkit},
          {"webContext", marks.web_context},
          {"window", marks.window}};
}

}  // namespace shell
