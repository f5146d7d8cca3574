import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppSnapshot, Route } from "../src/schema";
import { Store } from "../src/store";
import { STYLE_SECTIONS } from "../src/styles";
import { TEXTS_EN, fullState, type SentCommand, mountApp } from "./helpers";

let root: HTMLElement;
let store: Store;
let sent: SentCommand[];
let unmount: () => void;

beforeEach(() => ({ root, store, sent, unmount } = mountApp()));
afterEach(() => unmount());

function publish(patch: Partial<AppSnapshot>) {
  act(() => store.applyPatch(patch));
}

const $ = (selector: string) => root.querySelector(selector);
const $$ = (selector: string) => Array.from(root.querySelectorAll(selector));
const appElement = () => $(":scope > .app") as HTMLElement;

describe("frame", () => {
  it("renders the nine stylesheet sections, in order, ahead of the application element", () => {
    publish(fullState());
    const children = Array.from(root.children);
    expect(children.slice(0, 9).map((el) => el.tagName)).toEqual(Array(9).fill("STYLE"));
    expect(children.slice(0, 9).map((el) => el.textContent)).toEqual(STYLE_SECTIONS);
    expect(children[9]).toBe(appElement());
    expect(STYLE_SECTIONS[0]).toContain(":root");
    expect(STYLE_SECTIONS[3]).toContain(".bottom-nav");
  });

  it("shows no application element until the core's first state arrives", () => {
    expect(appElement()).toBeNull();
    publish(fullState());
    expect(appElement()).not.toBeNull();
  });

  it("switching the theme changes only the application element's class", () => {
    publish(fullState({ route: "/servers" }));
    expect(appElement().className).toBe("app theme-dark");
    const inner = appElement().innerHTML;
    publish({ theme: "Light" });
    expect(appElement().className).toBe("app theme-light");
    expect(appElement().innerHTML).toBe(inner);
  });
});

describe("routes", () => {
  it.each<[Route, string, string]>([
    ["/", "home-page", "nav_home"],
    ["/servers", "servers-page", "nav_servers"],
    ["/settings", "settings-page", "nav_settings"],
  ])("%s renders its page inside the main layout with its entry active", (route, pageClass, labelKey) => {
    publish(fullState({ route }));
    const layout = $(".app > .main-layout")!;
    expect(Array.from(layout.children).map((el) => el.className)).toEqual(["titlebar", "content", "bottom-nav"]);
    const content = $(".main-layout > .content")!;
    expect(content.children).toHaveLength(1);
    expect(content.firstElementChild!.className).toBe(pageClass);
    expect(content.firstElementChild!.childElementCount).toBe(0);
    const active = $$(".bottom-nav > a.nav-item.active");
    expect(active).toHaveLength(1);
    expect(active[0]!.className).toBe("nav-item active");
    expect(active[0]!.getAttribute("aria-current")).toBe("page");
    expect(active[0]!.querySelector(".nav-label")!.textContent).toBe(TEXTS_EN[labelKey]);
    expect($("login-page")).toBeNull();
  });

  it("/login stands alone with the minimal title bar and no navigation", () => {
    publish(fullState({ route: "/login", auth: { state: "LoggedOut" } }));
    const page = $(".app > .login-page")!;
    expect(page).not.toBeNull();
    expect($(".main-layout")).toBeNull();
    expect($(".bottom-nav")).toBeNull();
    const bar = page.querySelector(":scope > .titlebar.titlebar-minimal")!;
    expect(bar.className).toBe("titlebar titlebar-minimal");
    expect(bar.querySelector(".titlebar-title")!.childElementCount).toBe(0);
    expect($$(".titlebar-controls > button").map((b) => b.className)).toEqual(["titlebar-btn titlebar-btn-close"]);
  });

  it("moving between signed-in routes keeps the frame and moves the active entry", () => {
    publish(fullState({ route: "/" }));
    const titlebar = $(".titlebar");
    const nav = $(".bottom-nav");
    publish({ route: "/settings" });
    expect($(".titlebar")).toBe(titlebar);
    expect($(".bottom-nav")).toBe(nav);
    expect($$(".nav-item").map((a) => a.className)).toEqual(["nav-item", "nav-item", "nav-item active"]);
  });
});

describe("title bar and navigation", () => {
  it("has the logo from the embedded icon, the name and labelled icon buttons", () => {
    publish(fullState());
    const logo = $(".titlebar-title > img.titlebar-logo") as HTMLImageElement;
    const src = logo.getAttribute("src")!;
    expect(src.startsWith("data:image/x-icon;base64,")).toBe(true);
    const bytes = atob(src.slice("data:image/x-icon;base64,".length));
    expect(Array.from(bytes.slice(0, 4), (c) => c.charCodeAt(0))).toEqual([0, 0, 1, 0]);
    expect($(".titlebar-title > span.titlebar-text")!.textContent).toBe("Kestrune VPN");
    const buttons = $$(".titlebar-controls > button");
    expect(buttons.map((b) => [b.className, b.getAttribute("aria-label")])).toEqual([
      ["titlebar-btn titlebar-btn-minimize", "Minimize"],
      ["titlebar-btn titlebar-btn-close", "Close"],
    ]);
    expect(buttons[0]!.querySelector("span > svg path")!.getAttribute("d")).toBe("M5 12h14");
    expect($$(".titlebar-btn-close svg path").map((p) => p.getAttribute("d"))).toEqual(["M18 6 6 18", "m6 6 12 12"]);
  });

  it("buttons and links send their commands and leave the route to the core", () => {
    publish(fullState({ route: "/" }));
    ($(".titlebar-btn-minimize") as HTMLButtonElement).click();
    ($(".titlebar-btn-close") as HTMLButtonElement).click();
    const servers = $$(".nav-item")[1] as HTMLAnchorElement;
    expect(servers.getAttribute("href")).toBe("/servers");
    act(() => servers.click());
    expect(sent).toEqual([
      { name: "window.minimize", args: {} },
      { name: "window.close", args: {} },
      { name: "router.navigate", args: { path: "/servers" } },
    ]);
    expect($$(".nav-item")[0]!.className).toBe("nav-item active");
  });

  it("texts follow the published language", () => {
    publish(fullState());
    expect(document.documentElement.lang).toBe("en");
    // "System" resolved by the core to Japanese: the page's language follows the texts.
    publish({ language: "System", texts: { ...TEXTS_EN, lang: "ja", nav_home: "ホーム", close: "閉じる" } });
    expect($(".nav-item.active .nav-label")!.textContent).toBe("ホーム");
    expect($(".titlebar-btn-close")!.getAttribute("aria-label")).toBe("閉じる");
    expect(document.documentElement.lang).toBe("ja");
  });

  it("the page has the state's language when the frame first appears, before a frame is painted", async () => {
    document.documentElement.lang = "en";
    const langOnAppearing = new Promise<string>((resolve) => {
      const observer = new MutationObserver(() => {
        if (appElement() === null) return;
        observer.disconnect();
        resolve(document.documentElement.lang);
      });
      observer.observe(root, { childList: true, subtree: true });
    });
    // Outside act(): the view renders as in the window, and effects that wait for a frame have not run.
    store.applyPatch(fullState({ language: "ZhCN", texts: { ...TEXTS_EN, lang: "zh-CN" } }));
    expect(await langOnAppearing).toBe("zh-CN");
  });
});

describe("live region", () => {
  it.each<[AppSnapshot["vpn"], string]>([
    [{ state: "Disconnected" }, "Disconnected"],
    [{ state: "Connecting" }, "Connecting..."],
    [{ state: "Connected", server: "Tokyo 01", connection_id: "7" }, "Connected Tokyo 01"],
    [{ state: "Disconnecting" }, "Disconnecting..."],
    [{ state: "Error", message: "连接超时" }, "Error 连接超时"],
  ])("announces %o", (vpn, text) => {
    publish(fullState({ route: "/login" }));
    publish({ vpn });
    const region = $(".app > [aria-live]")!;
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.getAttribute("role")).toBe("status");
    expect(region.textContent).toBe(text);
  });
});
