#pragma once

namespace kestrune::shell::desktop {

// Run at the start of every page of the desktop window.

// The page's context menu is suppressed.
inline constexpr const char* no_context_menu_script =
    "document.addEventListener('contextmenu', (e) => e.preventDefault(), true);";

// Messages that arrive before the view installs its receiver are kept and handed over
// when it does, so the first (whole) state is never lost.
inline constexpr const char* receiver_queue_script = R"JS((() => {
  let queued = [], receiver = null;
  Object.defineProperty(window, '__kestruneReceive', {
    configurable: true,
    get() { return receiver ?? ((text) => { queued.push(text); }); },
    set(next) {
      receiver = next;
      const pending = queued; queued = [];
      for (const text of pending) next(text);
    },
  });
})();)JS";

// WebKitGTK has no CSS drag regions: a primary-button press on the title bar, outside the
// logo and the controls, asks the host to move the window.
inline constexpr const char* title_drag_script = R"JS(document.addEventListener('mousedown', (e) => {
  if (e.button !== 0 || !(e.target instanceof Element)) return;
  if (!e.target.closest('.titlebar')) return;
  if (e.target.closest('.titlebar-logo, .titlebar-controls, button, a, input, select, textarea')) return;
  e.preventDefault();
  window.webkit.messageHandlers.kestruneDrag.postMessage('');
}, true);)JS";

// The view draws its frame (.app) only once the core's state has arrived. The second animation
// frame after it appears runs when the first one with it has been painted: that moment is
// reported once per page as the first render.
inline constexpr const char* first_render_script = R"JS((() => {
  const report = () => requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.kestruneRendered.postMessage('')));
  const observer = new MutationObserver(() => {
    if (!document.querySelector('.app')) return;
    observer.disconnect();
    report();
  });
  observer.observe(document, { childList: true, subtree: true });
})();)JS";

}  // namespace kestrune::shell::desktop
