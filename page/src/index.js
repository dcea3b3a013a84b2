// The page script's entry: the one module that touches the window and the document when it is
// imported. Every other module only defines functions and classes that this entry wires up, so that
// node's test runner can import them as they are, without a browser.
import "./style.css";
import { PageBackend } from "./protocol/backend.js";
import { connectToHost } from "./protocol/connection.js";
import { createDebugObject } from "./protocol/debug.js";
import { SettingsStore } from "./protocol/settings_store.js";
import { EditorPage } from "./screen/editor_page.js";

const debug = createDebugObject();
const transport = connectToHost(window, debug);
const backend = new PageBackend(transport);
const store = new SettingsStore();
debug.requestFrame = () => backend.requestFrame();
/** @type {any} */ (window).kelmarDebug = debug;

backend.on("snapshot", (message) => {
  debug.snapshot = message;
  store.applySnapshot(message);
});
backend.on("stateChanged", (message) => {
  debug.lastState = message;
  store.applyState(message.name, message.value);
});
backend.on("error", (message) => {
  debug.error = message;
});

new EditorPage(backend, store, debug).start();
