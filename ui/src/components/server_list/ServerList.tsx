import { Component } from "preact";
import { useRef } from "preact/hooks";
import { useApp, useTexts } from "../../context";
import { useModalLayer } from "../modal_layer";
import type { LatencyOverlay, RegionGroupView, ServerItemView, ServerListView, ShownLatency } from "../../schema";

interface RowProps {
  readonly item: ServerItemView;
  /** The row's latency: from the overlay while a pass runs, else the row's own. */
  readonly ping: ShownLatency;
}

/** One server row; only its button reacts, and the click stays with the button. */
function ServerItem({ item, ping }: RowProps) {
  const { send } = useApp();
  return (
    <div class={item.class}>
      <div class="server-item-info">
        {item.flag !== null && (
          <span class="server-flag" aria-hidden="true">
            {item.flag}
          </span>
        )}
        <div class="server-details">
          <div class="server-name-row">
            <h3>{item.name}</h3>
            {item.tier_icon !== "" && (
              <span class="tier-icon" aria-hidden="true">
                {item.tier_icon}
              </span>
            )}
          </div>
          {item.country !== null && <p>{item.country}</p>}
        </div>
      </div>
      <div class="server-item-right">
        <div class="server-ping">
          <span class={ping.class}>{ping.text}</span>
          <span class="ping-label">{item.ping_label}</span>
        </div>
        <button
          type="button"
          class={item.button.class}
          aria-label={`${item.button.label}: ${item.name}`}
          onClick={(e) => {
            e.stopPropagation();
            void send("servers.select", { index: item.index, key: item.key });
          }}
        >
          {item.button.label}
        </button>
      </div>
    </div>
  );
}

/** A row drawn again only when its record or its latency changed: a pass updates a thousand rows one at a time. */
class ServerRow extends Component<RowProps> {
  override shouldComponentUpdate(next: RowProps): boolean {
    return next.item !== this.props.item || next.ping !== this.props.ping;
  }
  override render() {
    return <ServerItem item={this.props.item} ping={this.props.ping} />;
  }
}

/** The overlay when it belongs to the view's rows, else none. */
type Drawn = LatencyOverlay | null;
const rowPing = (drawn: Drawn, item: ServerItemView) => drawn?.rows[String(item.index)] ?? item.ping;

function RegionGroup({ group, drawn }: { readonly group: RegionGroupView; readonly drawn: Drawn }) {
  const { send } = useApp();
  const t = useTexts();
  const toggle = () => void send("servers.toggle_group", { name: group.name });
  const ping = drawn?.groups[group.name] ?? group.ping;
  return (
    <div class="region-group">
      <div class="region-header" onClick={toggle}>
        <div
          class="region-header-left"
          role="button"
          tabIndex={0}
          aria-expanded={!group.collapsed}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              toggle();
            }
          }}
        >
          <span class={group.arrow_class} aria-hidden="true">
            ▼
          </span>
          <span class="region-flag" aria-hidden="true">
            {group.flag}
          </span>
          <span class="region-name">{group.name}</span>
          <span class="region-count">{group.count}</span>
        </div>
        <div class="region-header-right">
          <span class={ping.class}>{ping.text}</span>
          <button
            type="button"
            class="region-refresh-btn"
            aria-label={`${t("servers_refresh")}: ${group.name}`}
            onClick={(e) => {
              e.stopPropagation();
              void send("servers.refresh_group", { name: group.name });
            }}
          >
            🔄
          </button>
        </div>
      </div>
      {!group.collapsed && (
        <div class="region-servers">
          {group.servers.map((item) => (
            <ServerRow key={`${item.index}:${item.key}`} item={item} ping={rowPing(drawn, item)} />
          ))}
        </div>
      )}
    </div>
  );
}

/** The upgrade dialog: the overlay and Escape close it, clicks inside do not. */
function UpgradeModal({ dialog }: { readonly dialog: NonNullable<ServerListView["upgrade"]> }) {
  const { send } = useApp();
  const modal = useRef<HTMLDivElement>(null);
  const close = () => void send("servers.close_upgrade", {});
  useModalLayer(modal, { escape: close });
  return (
    <div class="upgrade-modal-overlay" onClick={close}>
      <div
        ref={modal}
        class="upgrade-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="upgrade-modal-title"
        aria-describedby="upgrade-modal-message"
        onClick={(e) => e.stopPropagation()}
      >
        <div class="upgrade-modal-icon" aria-hidden="true">
          {dialog.icon}
        </div>
        <h3 class="upgrade-modal-title" id="upgrade-modal-title">
          {dialog.title}
        </h3>
        <p class="upgrade-modal-message" id="upgrade-modal-message">
          {dialog.prefix}
          <span class="tier-highlight">{dialog.tier}</span>
          {dialog.suffix}
        </p>
        <div class="upgrade-modal-buttons">
          <button type="button" class="modal-btn cancel-btn" onClick={close}>
            {dialog.cancel}
          </button>
          <button type="button" class="modal-btn upgrade-btn" onClick={() => void send("servers.upgrade_now", {})}>
            {dialog.upgrade}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The server list page, rendered from the core's view. */
export function ServerList({ view }: { readonly view: ServerListView }) {
  const { send, store } = useApp();
  const overlay = store.slices.shown_latencies.value;
  const drawn = overlay.revision === view.latency_revision ? overlay : null;
  return (
    <div class="page server-list-container">
      <div class="server-list-header">
        <h2>{view.title}</h2>
        <div class="header-buttons">
          <button
            type="button"
            class={view.auto_select.class}
            aria-pressed={view.auto_select.active}
            onClick={() => void send("servers.auto_select", {})}
          >
            {view.auto_select.label}
          </button>
          <button
            type="button"
            class="refresh-btn"
            disabled={view.loading}
            aria-label={view.refresh}
            aria-busy={view.loading}
            onClick={() => void send("servers.refresh", {})}
          >
            {view.loading ? <span class="spinner" aria-hidden="true" /> : view.refresh}
          </button>
        </div>
      </div>
      <div class="server-tabs">
        {view.tabs.map((tab) => (
          <button
            type="button"
            key={tab.view}
            class={tab.class}
            aria-pressed={tab.active}
            onClick={() => void send("servers.set_view", { view: tab.view })}
          >
            {tab.label}
          </button>
        ))}
      </div>
      {view.error !== null && (
        <div class="error-message" role="alert">
          {view.error}
        </div>
      )}
      <div class="server-list" aria-busy={view.loading}>
        {view.loading ? (
          <div class="loading" role="status">
            <div class="spinner" aria-hidden="true" />
            {view.loading_text}
          </div>
        ) : view.view === "Latency" ? (
          view.rows.map((item) => (
            <ServerRow key={`${item.index}:${item.key}`} item={item} ping={rowPing(drawn, item)} />
          ))
        ) : (
          view.groups.map((group) => <RegionGroup key={group.name} group={group} drawn={drawn} />)
        )}
      </div>
      {view.upgrade !== null && <UpgradeModal dialog={view.upgrade} />}
    </div>
  );
}
