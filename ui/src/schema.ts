// The state the core publishes and the commands it accepts, mirrored from the core's types.

/** A 64-bit integer sent as a string of decimal digits, as it may exceed 2^53. */
export type Int64 = string;

export type Route = "/" | "/servers" | "/settings" | "/login";
export const ROUTES: readonly Route[] = ["/", "/servers", "/settings", "/login"];

export type Theme = "Dark" | "Light";
export type Language = "System" | "En" | "ZhCN" | "ZhTW" | "Ja" | "Ko";

/** Texts of the resolved language, by translation key. */
export type Texts = Readonly<Record<string, string>>;

export type AuthState =
  | { readonly state: "LoggedOut" }
  | { readonly state: "LoggedIn"; readonly username: string; readonly user_id: Int64 };

export type VpnState =
  | { readonly state: "Disconnected" }
  | { readonly state: "Connecting" }
  | { readonly state: "Connected"; readonly server: string; readonly connection_id: Int64 }
  | { readonly state: "Disconnecting" }
  | { readonly state: "Error"; readonly message: string };

export interface TrafficStats {
  readonly upload_total: Int64;
  readonly download_total: Int64;
  readonly memory: Int64;
  readonly connections: number;
}

/** A server entry: the service's record (present fields only) with its key as text. */
export interface ServerEntry {
  readonly key: Int64;
  readonly id?: number;
  readonly type?: number;
  /** The plan the server requires. */
  readonly tier?: number;
  readonly name?: string;
  readonly country_code?: string;
  readonly country?: string;
  readonly region?: string;
  readonly city?: string;
  readonly load_percent?: number;
  readonly domain?: string;
  readonly ip?: string;
  readonly port?: number;
  readonly openvpn_port?: number;
  readonly api_port?: number;
  readonly ping_port?: number;
  readonly connect_port?: number;
  readonly connection?: number;
  readonly connection_limit?: number;
  readonly is_customization?: boolean;
}

/** A server's latency: untested (null), timed out, or milliseconds. */
export type ServerLatency = number | "timeout" | null;

/** The signed-in user's profile; the VPN account's password is never published. */
export interface Profile {
  readonly id: Int64;
  readonly account_type: number;
  readonly username: string;
  readonly email: string | null;
  readonly email_verified: boolean;
  readonly mobile: string | null;
  readonly mobile_verified: boolean;
  readonly real_name: string | null;
  readonly avatar_uri: string | null;
  readonly vpn: {
    /** 1 Free, 2 Basic, 3 Plus, 4 Ultimate. */
    readonly plan: number;
    readonly plan_expire_in: number | null;
    readonly username: string;
    readonly status: number;
    readonly connection: number;
    readonly connection_max: number;
  };
  readonly restricted: boolean;
  readonly password_set: boolean;
}

export type ProfileState =
  | { readonly state: "Loading" }
  | { readonly state: "Loaded"; readonly profile: Profile }
  | { readonly state: "Failed"; readonly error: string };

export type UpdateState =
  | { readonly state: "Idle" }
  | { readonly state: "Checking" }
  | { readonly state: "Comparing" }
  | {
      readonly state: "UpdateAvailable";
      readonly mandatory: boolean;
      readonly file_count: number;
      readonly release_notes: string;
      readonly total_size: Int64;
    }
  | {
      readonly state: "Downloading";
      readonly current: number;
      readonly total: number;
      readonly progress: number;
      readonly current_file: string;
    }
  | { readonly state: "Installing" }
  | { readonly state: "Completed" }
  | { readonly state: "Error"; readonly message: string }
  | { readonly state: "UpToDate" };

export type ConnectionMode = "Intelligent" | "Global";

export interface ProxyMode {
  readonly tun_enabled: boolean;
  readonly mixed_enabled: boolean;
  readonly mixed_port: number;
}

/** The settings page's published state (pages.settings). */
export interface SettingsPageState {
  readonly system_switch_disabled: boolean;
  readonly local_switch_disabled: boolean;
  /** The port field's text as last typed. */
  readonly port_text: string;
  readonly version: string;
  /** The core's version text; null until it has been read. */
  readonly core_version: string | null;
  readonly has_password: boolean;
  /** A permission question is open; the mode controls wait for it. */
  readonly prompting: boolean;
  /** Whether the session starts the client hidden in the tray. */
  readonly launch_at_login: boolean;
  /** No autostart folder, or the entry is being written. */
  readonly launch_at_login_disabled: boolean;
}

export type PasswordStatus = "Idle" | "Submitting" | "Succeeded" | "Failed";

/** The password dialog's published state (pages.password_dialog). */
export interface PasswordDialogState {
  readonly show: boolean;
  readonly has_password: boolean;
  readonly status: PasswordStatus;
  readonly validation_error: string | null;
  /** The failure face's message. */
  readonly failure: string;
}

/** One face of the update dialog, with its texts (pages.update_dialog.content). */
export type UpdateDialogFace =
  | {
      readonly face: "available";
      readonly heading: string;
      readonly size: string;
      readonly mandatory_notice: string | null;
      readonly release_notes_title: string;
      readonly release_notes: string | null;
      /** Null where the system's package manager updates the installation. */
      readonly update_now: string | null;
      /** What the package manager's installation offers instead of updating; null otherwise. */
      readonly managed_notice: string | null;
      readonly download_page: string | null;
      /** Null for a mandatory update the program installs itself. */
      readonly remind_later: string | null;
    }
  | {
      readonly face: "downloading";
      readonly heading: string;
      readonly current_file: string;
      readonly progress_style: string;
      readonly progress_text: string;
      /** The percentage with one decimal, without the sign. */
      readonly progress_value: string;
    }
  | { readonly face: "installing"; readonly message: string }
  | { readonly face: "completed"; readonly heading: string; readonly hint: string; readonly restart: string }
  | { readonly face: "error"; readonly heading: string; readonly message: string; readonly close: string };

/** The update dialog's published view (pages.update_dialog); null while hidden. */
export interface UpdateDialogView {
  readonly title: string;
  readonly closable: boolean;
  readonly close_label: string;
  readonly content: UpdateDialogFace;
}

/** The settings page's update button (pages.check_update_button). */
export interface CheckUpdateButtonView {
  readonly label: string;
  readonly class: string;
  readonly disabled: boolean;
}

export interface WindowState {
  readonly visible: boolean;
}

/** The whole published state: one entry per top-level slice. */
export interface AppSnapshot {
  readonly route: Route;
  readonly theme: Theme;
  readonly language: Language;
  readonly texts: Texts;
  readonly auth: AuthState;
  readonly vpn: VpnState;
  readonly traffic: TrafficStats;
  readonly servers: readonly ServerEntry[];
  /** The latencies of `servers`, position by position. */
  readonly server_latencies: readonly ServerLatency[];
  /** Latencies drawn over the server list page's view while a probe pass runs. */
  readonly shown_latencies: LatencyOverlay;
  readonly selected_server: Int64 | null;
  readonly auto_select: boolean;
  readonly profile: ProfileState;
  readonly update: UpdateState;
  readonly pending_update: Readonly<Record<string, unknown>> | null;
  readonly connection_mode: ConnectionMode;
  readonly proxy_mode: ProxyMode;
  readonly window: WindowState;
  readonly pages: PageViews;
}

export type SliceName = keyof AppSnapshot;

/** What a state message carries: whole slices, but the latencies may come as {position: latency} of the changed ones only. */
export type StatePatch = Partial<Omit<AppSnapshot, "server_latencies">> & {
  readonly server_latencies?: readonly ServerLatency[] | Readonly<Record<string, ServerLatency>>;
};

/** In the core's publishing order; a core unit test checks the names against its slice table. */
export const SLICE_NAMES = [
  "route",
  "theme",
  "language",
  "texts",
  "auth",
  "vpn",
  "traffic",
  "servers",
  "server_latencies",
  "shown_latencies",
  "selected_server",
  "auto_select",
  "profile",
  "update",
  "pending_update",
  "connection_mode",
  "proxy_mode",
  "window",
  "pages",
] as const satisfies readonly SliceName[];

// Every slice of AppSnapshot is named above: a missing name fails the type check here.
type UnnamedSlice = Exclude<SliceName, (typeof SLICE_NAMES)[number]>;
export const EVERY_SLICE_NAMED: [UnnamedSlice] extends [never] ? true : UnnamedSlice = true;

/** A text for the user: a translation key, or a fixed text shown as it is. */
export type ShownText = { readonly key: string } | { readonly text: string };

export type LoginMethod = "Password" | "Email" | "QrCode";

export type QrLoginState =
  | { readonly state: "Loading" }
  | { readonly state: "Waiting"; readonly remaining: number }
  | { readonly state: "Scanned" }
  | { readonly state: "Expired" }
  | { readonly state: "Error"; readonly message: ShownText; readonly failures: number };

/** The login page's published state (pages.login). */
export interface LoginPageState {
  readonly login_method: LoginMethod;
  readonly is_loading: boolean;
  readonly is_sending_code: boolean;
  readonly countdown: number;
  readonly can_send_code: boolean;
  readonly error_message: ShownText | null;
  readonly qr_active: boolean;
  readonly qr_image: string | null;
  readonly qr_state: QrLoginState;
  /** The overlay over the QR image: its text key, or null for none. */
  readonly qr_overlay: "qr_expired" | "qr_load_failed" | null;
  readonly register_url: string;
}

/** The profile card's published view (pages.user_profile_card). */
export type ProfileCardView =
  | { readonly face: "loading"; readonly text: string }
  | { readonly face: "failed"; readonly text: string }
  | {
      readonly face: "loaded";
      readonly username: string;
      readonly vip: boolean;
      readonly vip_text: string;
      readonly plan_text: string;
      readonly expires_label: string;
      readonly expiry: string;
      readonly expiry_class: string;
      readonly subscribe: string;
    };

/** The settings page's "Connection" group (pages.connection_preferences). */
export interface ConnectionPreferencesState {
  readonly connect_on_launch: boolean;
  readonly notifications: boolean;
}

/** The connection panel's published view (pages.connection_panel). */
export interface ConnectionPanelView {
  readonly server_card: {
    readonly flag: string;
    readonly title: string;
    readonly subtitle: string;
    readonly latency: { readonly text: string; readonly class: string };
    readonly latency_label: string;
  };
  readonly status: { readonly text: string; readonly class: string };
  /** Shown while the network is gone. */
  readonly network_notice: string | null;
  readonly modes: { readonly connection: string; readonly proxy: string };
  readonly error_message: string | null;
  readonly button: {
    readonly class: string;
    readonly label: string;
    readonly enabled: boolean;
    readonly action: "connect" | "disconnect" | "none";
  };
  readonly traffic: readonly { readonly icon: string; readonly value: string; readonly label: string }[] | null;
  readonly timeout_dialog: {
    readonly title: string;
    readonly message: string;
    readonly disconnect: string;
    readonly reconnect: string;
  } | null;
  readonly timeout_count: number;
}

/** A latency as shown: its text and its whole class attribute. */
export interface ShownLatency {
  readonly text: string;
  readonly class: string;
}

/**
 * Latencies that changed since the server list view of `revision` was built: rows by list
 * position, group headers by name. A patch of the same revision adds to what the view holds;
 * one of another revision replaces it.
 */
export interface LatencyOverlay {
  readonly revision: number;
  readonly rows: Readonly<Record<string, ShownLatency>>;
  readonly groups: Readonly<Record<string, ShownLatency>>;
}

/** One row of the server list (component ServerItem), as the core derives it. */
export interface ServerItemView {
  /** The entry's position in the shared list and its key, which the select command carries back. */
  readonly index: number;
  readonly key: Int64;
  readonly class: string;
  readonly name: string;
  readonly tier_icon: string;
  /** Flag and country only where location details are shown (the latency view). */
  readonly flag: string | null;
  readonly country: string | null;
  readonly ping: ShownLatency;
  readonly ping_label: string;
  readonly button: { readonly class: string; readonly label: string };
  readonly locked: boolean;
}

export interface RegionGroupView {
  readonly name: string;
  readonly collapsed: boolean;
  readonly arrow_class: string;
  readonly flag: string;
  readonly count: string;
  readonly ping: ShownLatency;
  /** Empty while folded. */
  readonly servers: readonly ServerItemView[];
}

export type ServerListMode = "Latency" | "Region";

/** The server list page's published view (pages.server_list). */
export interface ServerListView {
  readonly title: string;
  readonly auto_select: { readonly class: string; readonly label: string; readonly active: boolean };
  readonly refresh: string;
  readonly tabs: readonly {
    readonly view: ServerListMode;
    readonly label: string;
    readonly active: boolean;
    readonly class: string;
  }[];
  readonly view: ServerListMode;
  readonly error: string | null;
  readonly loading: boolean;
  readonly loading_text: string;
  /** The latency view's rows; empty in the region view and while loading. */
  readonly rows: readonly ServerItemView[];
  /** The region view's groups; empty in the latency view and while loading. */
  readonly groups: readonly RegionGroupView[];
  /** The revision of the latency overlay drawn over these rows and groups. */
  readonly latency_revision: number;
  readonly upgrade: {
    readonly icon: string;
    readonly title: string;
    readonly prefix: string;
    readonly tier: string;
    readonly suffix: string;
    readonly cancel: string;
    readonly upgrade: string;
  } | null;
}

/** What each page publishes (the `pages` slice), by page name; a page absent while unmounted. */
export interface PageViews {
  readonly login?: LoginPageState;
  readonly settings?: SettingsPageState;
  readonly password_dialog?: PasswordDialogState;
  readonly user_profile_card?: ProfileCardView;
  readonly connection_panel?: ConnectionPanelView;
  readonly connection_preferences?: ConnectionPreferencesState;
  readonly server_list?: ServerListView;
  /** Null while the dialog is hidden. */
  readonly update_dialog?: UpdateDialogView | null;
  readonly check_update_button?: CheckUpdateButtonView;
}

/** Core → view. A patch replaces each slice it names, whole. */
export type CoreMessage =
  | { readonly type: "state"; readonly patch: StatePatch }
  | { readonly type: "reply"; readonly id: number; readonly ok: boolean; readonly error?: string };

type NoArgs = Record<string, never>;

/** Every command the view sends, with its arguments. */
export interface Commands {
  "router.navigate": { readonly path: Route };
  "settings.toggle_system_proxy": NoArgs;
  "settings.toggle_local_proxy": NoArgs;
  "settings.edit_port": { readonly text: string };
  "settings.set_connection_mode": { readonly mode: ConnectionMode };
  "settings.set_language": { readonly language: Language };
  "settings.logout": NoArgs;
  "settings.set_launch_at_login": { readonly enabled: boolean };
  "password_dialog.open": NoArgs;
  "password_dialog.close": NoArgs;
  "password_dialog.retry": NoArgs;
  "password_dialog.submit": { readonly current: string; readonly new_password: string; readonly confirm: string };
  "update.check": NoArgs;
  "update.close": NoArgs;
  "update.start": NoArgs;
  "update.restart": NoArgs;
  "update.open_download_page": NoArgs;
  "window.minimize": NoArgs;
  "window.close": NoArgs;
  "settings.set_theme": { readonly theme: Theme };
  "login.select_method": { readonly method: LoginMethod };
  "login.submit_password": { readonly username: string; readonly password: string };
  "login.submit_email": { readonly email: string; readonly code: string };
  "login.send_code": { readonly email: string };
  "login.retry_qr": NoArgs;
  "login.open_register": NoArgs;
  "profile.subscribe": NoArgs;
  "connection.connect": NoArgs;
  "connection.disconnect": NoArgs;
  "connection.reconnect": NoArgs;
  "servers.refresh": NoArgs;
  "servers.auto_select": NoArgs;
  "servers.select": { readonly index: number; readonly key: Int64 };
  "servers.set_view": { readonly view: ServerListMode };
  "servers.toggle_group": { readonly name: string };
  "servers.refresh_group": { readonly name: string };
  "servers.close_upgrade": NoArgs;
  "servers.upgrade_now": NoArgs;
  "preferences.set_connect_on_launch": { readonly value: boolean };
  "preferences.set_notifications": { readonly value: boolean };
}

export type CommandName = keyof Commands;

/** View → core. */
export interface CommandMessage<N extends CommandName = CommandName> {
  readonly type: "cmd";
  readonly id: number;
  readonly name: N;
  readonly args: Commands[N];
}
