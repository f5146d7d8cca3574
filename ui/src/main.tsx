import { render } from "preact";
import { App } from "./App";
import { Bridge, pickTransport } from "./bridge";
import { Store } from "./store";

const store = new Store();
const bridge = new Bridge(pickTransport(window), store);
const root = document.getElementById("root");
if (root) render(<App value={{ store, send: bridge.send }} />, root);
bridge.start();
