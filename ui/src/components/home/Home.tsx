import { useRef } from "preact/hooks";
import { useApp } from "../../context";
import { useModalLayer } from "../modal_layer";
import type { ConnectionPanelView, ProfileCardView } from "../../schema";

function ProfileCard({ view }: { readonly view: ProfileCardView }) {
  const { send } = useApp();
  if (view.face === "loading") {
    return (
      <div class="user-profile-card loading" role="status">
        <div class="spinner-small" aria-hidden="true" />
        <span>{view.text}</span>
      </div>
    );
  }
  if (view.face === "failed") {
    return (
      <div class="user-profile-card error" role="alert">
        <span class="error-icon" aria-hidden="true">
          ⚠️
        </span>
        <span>{view.text}</span>
      </div>
    );
  }
  return (
    <div class="user-profile-card">
      <div class="profile-avatar" aria-hidden="true">
        👤
      </div>
      <div class="profile-info">
        <div class="profile-username">{view.username}</div>
        <div class="profile-plan">
          {view.vip ? (
            <>
              <span class="vip-badge">{view.vip_text}</span>
              <span class="plan-text">{view.plan_text}</span>
            </>
          ) : (
            <span class="plan-badge plan-free">{view.plan_text}</span>
          )}
        </div>
      </div>
      <div class="profile-stats">
        <div class="profile-stat">
          <span class="stat-label">{view.expires_label}</span>
          <span class={view.expiry_class}>{view.expiry}</span>
        </div>
        <button type="button" class="subscribe-button" onClick={() => void send("profile.subscribe", {})}>
          {"🎁 "}
          {view.subscribe}
        </button>
      </div>
    </div>
  );
}

function TimeoutDialog({ dialog }: { readonly dialog: NonNullable<ConnectionPanelView["timeout_dialog"]> }) {
  const { send } = useApp();
  const modal = useRef<HTMLDivElement>(null);
  // Drawn above every other dialog: it takes the pointer and the keyboard, its first choice the focus.
  useModalLayer(modal);
  return (
    <div class="timeout-modal-overlay">
      <div
        ref={modal}
        class="timeout-modal"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="timeout-modal-title"
        aria-describedby="timeout-modal-message"
      >
        <div class="timeout-modal-icon" aria-hidden="true">
          ⚠️
        </div>
        <h3 class="timeout-modal-title" id="timeout-modal-title">
          {dialog.title}
        </h3>
        <p class="timeout-modal-message" id="timeout-modal-message">
          {dialog.message}
        </p>
        <div class="timeout-modal-buttons">
          <button type="button" class="modal-btn cancel-btn" onClick={() => void send("connection.disconnect", {})}>
            {dialog.disconnect}
          </button>
          <button type="button" class="modal-btn upgrade-btn" onClick={() => void send("connection.reconnect", {})}>
            {dialog.reconnect}
          </button>
        </div>
      </div>
    </div>
  );
}

function ConnectionPanel({ view }: { readonly view: ConnectionPanelView }) {
  const { send } = useApp();
  const card = view.server_card;
  const openServers = () => void send("router.navigate", { path: "/servers" });
  const press = () => {
    if (view.button.action === "connect") void send("connection.connect", {});
    else if (view.button.action === "disconnect") void send("connection.disconnect", {});
  };
  return (
    <div class="page connection-panel">
      <div
        class="server-select-card"
        role="button"
        tabIndex={0}
        onClick={openServers}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            openServers();
          }
        }}
      >
        <div class="server-select-info">
          <span class="server-select-flag" aria-hidden="true">
            {card.flag}
          </span>
          <div class="server-select-details">
            <h3>{card.title}</h3>
            <p>{card.subtitle}</p>
          </div>
        </div>
        <div class="server-select-right">
          <div class="server-select-ping">
            <span class={card.latency.class}>{card.latency.text}</span>
            <span class="ping-label">{card.latency_label}</span>
          </div>
          <span class="server-select-arrow" aria-hidden="true">
            ›
          </span>
        </div>
      </div>
      <div class="connection-status" role="status" aria-live="polite">
        <div class={view.status.class}>{view.status.text}</div>
        {view.network_notice !== null && <div class="network-notice">{view.network_notice}</div>}
      </div>
      <div class="mode-badges">
        <span class="badge mode-badge connection">{view.modes.connection}</span>
        <span class="badge mode-badge proxy">{view.modes.proxy}</span>
      </div>
      {view.error_message !== null && (
        <div class="error-message" role="alert">
          {view.error_message}
        </div>
      )}
      <button type="button" class={view.button.class} disabled={!view.button.enabled} onClick={press}>
        {view.button.label}
      </button>
      {view.traffic !== null && (
        <div class="traffic-stats">
          {view.traffic.map((item) => (
            <div class="stat-item" key={item.label}>
              <div class="stat-icon" aria-hidden="true">
                {item.icon}
              </div>
              <div class="stat-value">{item.value}</div>
              <div class="stat-label">{item.label}</div>
            </div>
          ))}
        </div>
      )}
      {view.timeout_dialog !== null && <TimeoutDialog dialog={view.timeout_dialog} />}
    </div>
  );
}

/** The home page: the profile card above the connection panel, both rendered from the core's views. */
export function HomePage() {
  const { store } = useApp();
  const pages = store.slices.pages.value;
  const profile = pages.user_profile_card;
  const panel = pages.connection_panel;
  return (
    <div class="home-page">
      {profile !== undefined && <ProfileCard view={profile} />}
      {panel !== undefined && <ConnectionPanel view={panel} />}
    </div>
  );
}
