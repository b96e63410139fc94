#include "shell/page_scripts.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "command_table/call.h"
#include "shell/shell.h"

namespace shell {

namespace {
std::string script_value(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string page_event_script(std::string_view type, const nlohmann::json& detail) {
  return "window.dispatchEvent(new CustomEvent(" + script_value(std::string(type)) +
         ", {detail: " + script_value(detail) + "}));";
}

// The two halves of the bridge meet on the top document: a call is a cancelable event whose detail
// is the text "ID\nMESSAGE", and the bridge world cancels it to say that it has taken it; the
// answer comes back as an event named after the call, its detail the answer's text. Details are
// plain strings, which pass between the worlds as they are, where an object would be copied. A
// frame can dispatch on the top document only when it is of the same origin, and then it could run
// any of the page's code anyway.
//
// MESSAGE and the answer are lines: the JSON text first (JSON.stringify never writes a line break),
// then one line per byte list that travels beside it, the handle its bytes wait under at the app
// origin's `byte_list_path`. The bytes go there as a request body and come back as an answer body
// (from the media server's byte-list route when it runs): WebKit hands those over as they are,
// where a message's text is converted on each side.
constexpr std::string_view call_event = "tolmira-bridge:call";
constexpr std::string_view answer_event = "tolmira-bridge:answer:";

// The parts of the page's bridge, one concern each, in the order the script defines them.
namespace {

// A part's text starts on the line after its opening quote.
consteval std::string_view part(std::string_view text) { return text.substr(1); }

// A byte list's place in the arguments or the answer is a JSON Pointer.
constexpr std::string_view pointer_tokens = part(R"js(
  const token = (key) => "/" + key.replace(/~/g, "~0").replace(/\//g, "~1");
  const untoken = (text) => text.replace(/~1/g, "/").replace(/~0/g, "~");
)js");

// The arguments' byte lists, taken out before the arguments are written as text.
constexpr std::string_view argument_byte_lists = part(R"js(
  // An array that JSON.stringify writes as integers 0 to 255, long enough to travel beside the text.
  const byteList = (value) => {
    if (value.length < byteListsFrom) return null;
    const bytes = new Uint8Array(value.length);
    for (let i = 0; i < value.length; i++) {
      const item = value[i];
      if (typeof item !== "number" || (item & 255) !== item) return null;
      bytes[i] = item;
    }
    return bytes;
  };
  // `value` with its byte lists replaced by null (in copies: the caller's objects stay as they are),
  // each list added to `lists` under its JSON Pointer. A Uint8Array is a byte list whatever its
  // length (the command sees the plain array of numbers it holds). Only plain objects and arrays are
  // entered; anything with a toJSON of its own is left to JSON.stringify.
  const extract = (value, pointer, lists, depth) => {
    if (value instanceof Uint8Array) {
      lists.push([pointer, value]);
      return null;
    }
    if (value === null || typeof value !== "object" || depth > 100 || typeof value.toJSON === "function") return value;
    if (Array.isArray(value)) {
      const bytes = byteList(value);
      if (bytes) {
        lists.push([pointer, bytes]);
        return null;
      }
      let copy = null;
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        const taken = extract(item, pointer + "/" + i, lists, depth + 1);
        if (taken !== item) (copy ??= value.slice())[i] = taken;
      }
      return copy ?? value;
    }
    const prototype = Object.getPrototypeOf(value);
    if (prototype !== Object.prototype && prototype !== null) return value;
    const keys = Object.keys(value);
    const items = keys.map((key) => value[key]);
    let changed = false;
    const taken = items.map((item, i) => {
      const result = extract(item, pointer + token(keys[i]), lists, depth + 1);
      if (result !== item) changed = true;
      return result;
    });
    if (!changed) return value;
    const copy = Object.create(null);
    keys.forEach((key, i) => (copy[key] = taken[i]));
    return copy;
  };
)js");

// The answer's byte lists, put back where its pointers say.
constexpr std::string_view answer_byte_lists = part(R"js(
  // Filled first, the array holds its numbers in one packed store; a bare `new Array(n)` of this
  // length would be a sparse one, several times slower to fill and to read.
  const numbers = (bytes) => {
    const list = new Array(bytes.length).fill(0);
    for (let i = 0; i < bytes.length; i++) list[i] = bytes[i];
    return list;
  };
  const place = (holder, pointer, list) => {
    let parent = holder;
    let key = "value";
    for (const part of pointer === "" ? [] : pointer.slice(1).split("/")) {
      parent = parent[key];
      key = untoken(part);
    }
    parent[key] = list;
  };
)js");

// A byte list of the arguments, sent to the app scheme ahead of the call.
constexpr std::string_view byte_list_upload = part(R"js(
  // A long list goes in pieces, one after another: WebKit holds each request's body several times
  // over on its way to the program, so only a piece at a time is held that way.
  const sendBytes = (bytes) => {
    const postPiece = (url, start, headers) =>
      fetch(url, { method: "POST", body: bytes.subarray(start, start + bytePiece), headers }).then((response) => {
        if (!response.ok) throw new Error("the bridge cannot take a body of " + bytes.length + " bytes");
        return response.text();
      });
    return postPiece(byteUrl, 0, { [byteLengthHeader]: String(bytes.length) }).then((handle) => {
      const rest = (start) =>
        start >= bytes.length ? handle : postPiece(byteUrl + "/" + handle, start, {}).then(() => rest(start + bytePiece));
      return rest(bytePiece);
    });
  };
)js");

// A byte list of the answer, fetched from the media server or the app scheme.
constexpr std::string_view byte_list_download = part(R"js(
  // Thrown for a list that failed while the program filled it: the call's own rejection, passed
  // on as it is.
  const failedList = Symbol("failed list");
  // A list of a known length is read from its stream into one array of that length as it comes:
  // the whole array buffer would be put together again once the last byte is in, which costs a
  // body of megabytes a pass of its own after the download.
  const bytesOf = (response) => {
    if (!response.ok) throw new Error("the bytes of the answer are gone");
    const declared = response.headers.get("content-length");
    const length = declared === null ? NaN : Number(declared);
    if (response.body === null || !Number.isSafeInteger(length) || length < 0) return response.arrayBuffer();
    const bytes = new Uint8Array(length);
    const reader = response.body.getReader();
    let filled = 0;
    const next = () =>
      reader.read().then(({ done, value }) => {
        if (done) {
          if (filled !== length) throw new Error("the bytes of the answer are gone");
          return bytes.buffer;
        }
        if (value.length > length - filled) throw new Error("the bytes of the answer are gone");
        bytes.set(value, filled);
        filled += value.length;
        return next();
      });
    return next();
  };
  const fromAppScheme = (handle) => fetch(byteUrl + "/" + handle).then(bytesOf);
  // From the media server when there is one: WebKit reads a socket far faster than it reads the
  // app scheme's answers. That cross-origin fetch carries the page's Origin, which the server
  // requires; it gives no credentials and keeps nothing in a cache. An answer may come before its
  // list is whole (a relayed body as it downloads); when the list cannot be had, the program is
  // asked whether it failed while it filled, and then the call is refused as it would have been.
  // Otherwise the call itself went through (a write the service carried out, say): a whole list
  // stays in the program until one delivery of it has been written out, so the app scheme gives
  // it instead, and only when that fails too is the fetch's error passed on.
  const fetchBytes = (handle) =>
    answerBytes === ""
      ? fromAppScheme(handle)
      : fetch(answerBytes + handle, { cache: "no-store", credentials: "omit" })
          .then(bytesOf)
          .catch((error) =>
            post(JSON.stringify([listFailure, JSON.stringify({ handle })])).then((answer) => {
              const envelope = JSON.parse(answer);
              if (!envelope.ok) throw { [failedList]: envelope.error };
              return fromAppScheme(handle).catch(() => {
                throw error;
              });
            }),
          );
)js");

// The answer's text turned into the call's result or rejection.
constexpr std::string_view answer_settling = part(R"js(
  // `typed`: the caller takes the answer's byte lists as the Uint8Arrays they arrive as; making an
  // array of numbers of a body of megabytes costs the page more than the whole exchange.
  const settle = (answer, typed) => {
    const parts = String(answer).split("\n");
    const envelope = JSON.parse(parts[0]);
    const holder = { value: envelope.ok ? envelope.value : envelope.error };
    const pointers = envelope.bytes ?? [];
    return Promise.all(pointers.map((_, i) => fetchBytes(parts[i + 1]))).then(
      (lists) => {
        pointers.forEach((pointer, i) => {
          const bytes = new Uint8Array(lists[i]);
          place(holder, pointer, typed ? bytes : numbers(bytes));
        });
        if (envelope.ok) return holder.value;
        throw holder.value;
      },
      (error) => {
        if (error !== null && typeof error === "object" && failedList in error) throw error[failedList];
        throw String(error);
      },
    );
  };
)js");

// One message through the document to the bridge world, and its answer back.
constexpr std::string_view document_post = part(R"js(
  let calls = 0;
  // Hands one message to the bridge world and gives its answer's text.
  const post = (message) =>
    new Promise((resolve, reject) => {
      const id = String(++calls);
      const answered = (event) => resolve(event.detail);
      document.addEventListener(answerEvent + id, answered, { once: true });
      const call = new CustomEvent(callEvent, { detail: id + "\n" + message, cancelable: true });
      if (document.dispatchEvent(call)) {
        document.removeEventListener(answerEvent + id, answered);
        reject("the bridge is not available");
      }
    });
)js");

// `invoke`: a command call from its name and arguments to its settled answer.
constexpr std::string_view command_invoke = part(R"js(
  // `options.typedBytes`: see `settle`.
  const invoke = (cmd, args, options) => {
    const typed = options !== null && typeof options === "object" && options.typedBytes === true;
    const name = String(cmd);
    const lists = [];
    let text;
    try {
      let given = args === undefined || args === null ? {} : args;
      if (!name.startsWith("plugin:") && typeof given === "object") given = extract(given, "", lists, 0);
      const message = [name, JSON.stringify(given)];
      if (lists.length > 0) message.push(lists.map(([pointer]) => pointer));
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return Promise.all(lists.map(([, bytes]) => sendBytes(bytes)))
      .then(
        (handles) => post([text, ...handles].join("\n")),
        (error) => {
          throw String(error);
        },
      )
      .then((answer) => settle(answer, typed));
  };
)js");

// The object the page sees, frozen on its window, and the end of the script.
constexpr std::string_view window_bridge = part(R"js(
  const convertFileSrc = (path) =>
    mediaBase + String(path).split("/").filter((segment) => segment !== "").map(encodeURIComponent).join("/");
  Object.defineProperty(window, "__TOLMIRA__", {
    value: Object.freeze({ invoke, convertFileSrc, windowLabel }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js");

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view media_base, std::string_view byte_list_base) {
  const auto text = [](std::string_view s) { return script_value(std::string(s)); };
  // The message is text, not a structured object: the arguments reach the command table exactly as
  // JSON.stringify wrote them, and the answer comes back as one JSON envelope. Large lists of bytes
  // travel beside the text (the page's number arrays are far too slow to spell out and parse
  // again), and come back as the same plain arrays of numbers.
  const std::pair<std::string_view, std::string> constants[] = {
      {"windowLabel", text(window_label)},
      {"mediaBase", text(media_base)},
      {"byteListsFrom", std::to_string(command_table::byte_lists_from)},
      {"byteUrl", text(std::string(app_origin) + std::string(byte_list_path))},
      {"answerBytes", text(byte_list_base)},
      {"byteLengthHeader", text(byte_list_length_header)},
      {"listFailure", text(list_failure_message)},
      {"bytePiece", std::to_string(byte_list_piece)},
      {"callEvent", text(call_event)},
      {"answerEvent", text(answer_event)},
  };
  std::string script = "(() => {\n  if (window.top !== window) return;\n";
  for (const auto& [name, value] : constants) {
    script.append("  const ").append(name).append(" = ").append(value).append(";\n");
  }
  for (std::string_view part : {pointer_tokens, argument_byte_lists, answer_byte_lists, byte_list_upload,
                                byte_list_download, answer_settling, document_post, command_invoke, window_bridge}) {
    script += part;
  }
  return script;
}

std::string_view bridge_world_script() {
  static const std::string script =
      std::string(R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolmira;
  if (!handler || window.top !== window) return;
  const callEvent = )js") +
      script_value(std::string(call_event)) + ";\n  const answerEvent = " + script_value(std::string(answer_event)) +
      ";\n" +
      R"js(  const answer = (id, detail) => document.dispatchEvent(new CustomEvent(answerEvent + id, { detail }));
  document.addEventListener(callEvent, (event) => {
    const call = event.detail;
    if (typeof call !== "string") return;
    const end = call.indexOf("\n");
    if (end <= 0) return;
    event.preventDefault();
    const id = call.slice(0, end);
    handler.postMessage(call.slice(end + 1)).then(
      (reply) => answer(id, reply),
      (error) => answer(id, JSON.stringify({ ok: false, error: String(error) })),
    );
  });
})();
)js";
  return script;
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
