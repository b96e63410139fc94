#include "shell/page_scripts.h"

#include <nlohmann/json.hpp>

namespace shell {

namespace {
std::string script_value(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string page_event_script(std::string_view type, const nlohmann::json& detail) {
  return "window.dispatchEvent(new CustomEvent(" + script_value(std::string(type)) + ", {detail: " +
         script_value(detail) + "}));";
}

std::string bridge_script(std::string_view window_label, std::string_view media_base) {
  const auto text = [](std::string_view s) { return script_value(std::string(s)); };
  // The message is text, not a structured object: the arguments reach the command table exactly as
  // JSON.stringify wrote them, and the answer comes back as one JSON envelope.
  return std::string(R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolmira;
  if (!handler) return;
  const windowLabel = )js") +
         text(window_label) + ";\n  const mediaBase = " + text(media_base) + ";\n" + R"js(  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify([String(cmd), JSON.stringify(args === undefined || args === null ? {} : args)]);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(message).then((answer) => {
      const envelope = JSON.parse(answer);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  };
  const convertFileSrc = (path) =>
    mediaBase + String(path).split("/").filter((segment) => segment !== "").map(encodeURIComponent).join("/");
  Object.defineProperty(window, "__TOLMIRA__", {
    value: Object.freeze({ invoke, convertFileSrc, windowLabel }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";
}

std::string_view dialog_page_script() {
  return R"js((() => {
  const bridge = window.__TOLMIRA__;
  if (!bridge) return;
  const text = (args) => (args.length === 0 ? "" : String(args[0]));
  // alert must not block the page: the dialog opens and the call returns at once.
  window.alert = function alert() {
    bridge.invoke("plugin:dialog|message", { message: text(arguments) }).catch(() => {});
  };
  window.confirm = function confirm() {
    return bridge.invoke("plugin:dialog|confirm", { message: text(arguments) });
  };
})();
)js";
}

std::string_view opener_page_script() {
  return R"js((() => {
  const bridge = window.__TOLMIRA__;
  if (!bridge) return;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event
      .composedPath()
      .find((node) => node instanceof Node && node.nodeName.toUpperCase() === "A");
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    bridge.invoke("plugin:opener|open_url", { url: url.toString() }).catch(() => {});
  });
})();
)js";
}

}  // namespace shell
