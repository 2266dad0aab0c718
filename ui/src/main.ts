// The main module: draws the interface into #app.
import "./style.css";

export { spriteUrl } from "./bridge";

const root = document.getElementById("app");
if (root) root.replaceChildren();
