import type { RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

/**
 * The open dialogs. Two can be open at once (the dead-tunnel dialog over the update dialog), and
 * only the one drawn on top may take the pointer and the keyboard: everything else in the
 * application, the dialogs under it included, is inert until it closes. The live region stays.
 */
interface Layer {
  readonly element: HTMLElement;
  /** Puts the focus on the dialog's first choice. */
  readonly focus: () => void;
  /** What Escape does while the dialog is on top; absent: nothing. */
  readonly escape: (() => void) | undefined;
}

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex='-1'])";

const layers: Layer[] = [];
const madeInert = new Set<HTMLElement>();
let watcher: MutationObserver | null = null;

/** The stacking level of a dialog: its overlay's z-index. */
function level(layer: Layer): number {
  const overlay = layer.element.parentElement;
  const z = overlay ? Number.parseInt(getComputedStyle(overlay).zIndex, 10) : Number.NaN;
  return Number.isNaN(z) ? 0 : z;
}

/** The dialog drawn on top: the highest level, and of equal levels the later one in the page. */
function top(): Layer | undefined {
  let found: Layer | undefined;
  for (const layer of layers) {
    if (!layer.element.isConnected) continue;
    if (found === undefined) {
      found = layer;
      continue;
    }
    const [a, b] = [level(layer), level(found)];
    const later = (found.element.compareDocumentPosition(layer.element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    if (a > b || (a === b && later)) found = layer;
  }
  return found;
}

/** True while `element` is the dialog on top. */
export function isTopDialog(element: HTMLElement | null): boolean {
  return element !== null && top()?.element === element;
}

function arrange() {
  for (const element of madeInert) element.inert = false;
  madeInert.clear();
  const layer = top();
  if (layer === undefined) return;
  // Everything beside the path from the application element down to the dialog's overlay.
  const overlay = layer.element.parentElement ?? layer.element;
  const app = overlay.closest(".app") ?? document.body;
  for (let node: HTMLElement = overlay; node !== app && node.parentElement; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node || !(sibling instanceof HTMLElement) || sibling.classList.contains("sr-only")) continue;
      if (sibling instanceof HTMLStyleElement) continue;
      sibling.inert = true;
      madeInert.add(sibling);
    }
  }
  if (!layer.element.contains(document.activeElement)) layer.focus();
}

function onKey(event: KeyboardEvent) {
  const layer = top();
  if (layer === undefined) return;
  if (event.key === "Escape") {
    layer.escape?.();
  } else if (event.key === "Tab") {
    const items = Array.from(layer.element.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0]!;
    const last = items[items.length - 1]!;
    const inside = layer.element.contains(document.activeElement);
    if (event.shiftKey && (!inside || document.activeElement === first)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || document.activeElement === last)) {
      event.preventDefault();
      first.focus();
    }
  }
}

function open(layer: Layer) {
  layers.push(layer);
  if (layers.length === 1) {
    document.addEventListener("keydown", onKey);
    // Content that appears behind an open dialog (a new page, new figures) is out of reach too.
    watcher = new MutationObserver(() => arrange());
    watcher.observe(document.body, { childList: true, subtree: true });
  }
  arrange();
}

function close(layer: Layer) {
  const at = layers.indexOf(layer);
  if (at >= 0) layers.splice(at, 1);
  if (layers.length === 0) {
    document.removeEventListener("keydown", onKey);
    watcher?.disconnect();
    watcher = null;
  }
  // The closing dialog is still in the page while its effects end; it no longer counts.
  arrange();
}

/**
 * Makes the dialog in `ref` modal for as long as the component is mounted. `escape` is read at
 * each key press, so it may change between renders.
 */
export function useModalLayer(
  ref: RefObject<HTMLElement | null>,
  options: { readonly focus?: (dialog: HTMLElement) => void; readonly escape?: () => void } = {},
) {
  const current = useRef(options);
  current.current = options;
  // A layout effect: focus and Escape are in place in the task that shows the dialog, so a key
  // pressed at once is not lost behind it.
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const layer: Layer = {
      element,
      focus: () => {
        const own = current.current.focus;
        if (own) own(element);
        else (element.querySelector<HTMLElement>(FOCUSABLE) ?? element).focus();
      },
      escape: () => current.current.escape?.(),
    };
    open(layer);
    return () => close(layer);
  }, []);
}
