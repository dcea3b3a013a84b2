// The page script's entry: the one module that touches the window and the document when it is
// imported. Every other module only defines functions and classes that this entry wires up, so that
// node's test runner can import them as they are, without a browser.
import "./style.css";
