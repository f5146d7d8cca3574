/*
 * Holds the wording of the command line in one macro list and generates from it the keys that
 * callers use to ask for a text. The list takes another macro, X, and applies it to each row: here
 * X keeps just the key, while the lookup's source file keeps just the five translations. Because
 * both expansions walk the same rows in the same order, keys and translations cannot drift apart.
 * A text is added by adding one row; a language needs a new column in the rows, in both X macros
 * and in the lookup's row type, plus a case in its switch.
 */
#pragma once

#include <string_view>

#include "i18n/language.hpp"

namespace kestrune::cli {

// The command line's own texts, in every interface language: a row lacking one does not build.
// X(key, en, zh-CN, zh-TW, ja, ko)
#define KESTRUNE_CLI_TEXTS(X)                                                                                                                                                \
  X(help_status,                                                                                                                                                             \
    "Usage: kestrune status [--json]\nShows who is signed in, the tunnel, the server, the routing mode, the proxy "                                                          \
    "and the traffic.",                                                                                                                                                      \
    "用法：kestrune status [--json]\n显示登录的账户、隧道状态、服务器、路由模式、代理和流量。",                                                                              \
    "用法：kestrune status [--json]\n顯示登入的帳戶、通道狀態、伺服器、路由模式、代理和流量。",                                                                              \
    "使い方: kestrune status "                                                                                                                                            \
    "[--json]"                                                                                                                                                               \
    "\nサインイン中のアカウント、トンネルの状態、サーバー、ルーティングモード、プロキシ、通信量を表示します。",                                                              \
    "사용법: kestrune status [--json]\n로그인한 계정, 터널 상태, 서버, 라우팅 모드, 프록시, 트래픽을 표시합니다.")                                                           \
  X(help_connect,                                                                                                                                                            \
    "Usage: kestrune connect [SERVER] [--timeout SECONDS] [--start] [--json]\nConnects through SERVER (a name from "                                                         \
    "`kestrune servers`, or its id), or, without one, through the selected server as the Connect button does; waits "                                                        \
    "until connected or failed.\n  --start            start the client hidden when none is running",                                                                         \
    "用法：kestrune connect [服务器] [--timeout 秒数] [--start] [--json]\n通过指定的服务器（`kestrune servers` "                                            \
    "中的名称或其 ID）连接；未指定时与“连接”按钮一样使用已选服务器。等待直到连接成功或失败。\n  --start            "            \
    "若客户端未运行，则在后台启动它",                                                                                                                                        \
    "用法：kestrune connect [伺服器] [--timeout 秒數] [--start] [--json]\n透過指定的伺服器（`kestrune servers` "                                            \
    "中的名稱或其 ID）連線；未指定時與「連線」按鈕一樣使用已選伺服器。等待直到連線成功或失敗。\n  --start            "            \
    "若用戶端未執行，則在背景啟動它",                                                                                                                                        \
    "使い方: kestrune connect [サーバー] [--timeout 秒] [--start] [--json]\n指定したサーバー（`kestrune servers` "                                          \
    "の名前または "                                                                                                                                                    \
    "ID）で接続します。省略すると「接続」ボタンと同じく選択中のサーバーを使います。接続するか失敗するまで待ちます。\n" \
    "  --start            クライアントが起動していなければ非表示で起動します",                                                                                               \
    "사용법: kestrune connect [서버] [--timeout 초] [--start] [--json]\n지정한 서버(`kestrune servers`의 이름 또는 "                                         \
    "ID)로 연결합니다. 생략하면 연결 버튼처럼 선택된 서버를 사용합니다. 연결되거나 실패할 때까지 기다립니다.\n  "                 \
    "--start            클라이언트가 실행 중이 아니면 숨긴 채로 시작합니다")                                                                                                 \
  X(help_disconnect,                                                                                                                                                         \
    "Usage: kestrune disconnect [--timeout SECONDS] [--json]\nDisconnects and waits until the tunnel is down.",                                                              \
    "用法：kestrune disconnect [--timeout 秒数] [--json]\n断开连接并等待隧道关闭。",                                                                                         \
    "用法：kestrune disconnect [--timeout 秒數] [--json]\n中斷連線並等待通道關閉。",                                                                                         \
    "使い方: kestrune disconnect [--timeout 秒] [--json]\n切断し、トンネルが閉じるまで待ちます。",                                                                           \
    "사용법: kestrune disconnect [--timeout 초] [--json]\n연결을 끊고 터널이 닫힐 때까지 기다립니다.")                                                                       \
  X(help_servers,                                                                                                                                                            \
    "Usage: kestrune servers [--names] [--json]\nLists the servers with city, latency and plan; the client loads its "                                                       \
    "list first when it has none.\n  --names            only the names the client already has, one a line",                                                                  \
    "用法：kestrune servers [--names] [--json]\n列出服务器及其城市、延迟和套餐；客户端尚无列表时会先加载。\n  "                              \
    "--names            只输出客户端已有的名称，每行一个",                                                                                                                   \
    "用法：kestrune servers [--names] [--json]\n列出伺服器及其城市、延遲和方案；用戶端尚無清單時會先載入。\n  "                              \
    "--names            只輸出用戶端已有的名稱，每行一個",                                                                                                                   \
    "使い方: kestrune servers [--names] "                                                                                                                                 \
    "[--json]\nサーバーを都市、遅延、プランとともに一覧表示します。クライアントに一覧がなければ先に読み込みます。\n  "      \
    "--names            クライアントが既に持つ名前だけを1行に1つ表示します",                                                                                                 \
    "사용법: kestrune servers [--names] [--json]\n서버를 도시, 지연 시간, 요금제와 함께 나열합니다. 클라이언트에 "                              \
    "목록이 없으면 먼저 불러옵니다.\n  --names            클라이언트가 이미 가진 이름만 한 줄에 하나씩 출력합니다")                                                          \
  X(help_show,                                                                                                                                                               \
    "Usage: kestrune show [--json]\nBrings the window to the front; in browser mode prints the client's address.",                                                           \
    "用法：kestrune show [--json]\n将窗口置于最前；浏览器模式下输出客户端的地址。",                                                                                          \
    "用法：kestrune show [--json]\n將視窗移到最前；瀏覽器模式下輸出用戶端的位址。",                                                                                          \
    "使い方: kestrune show "                                                                                                                                              \
    "[--json]\nウィンドウを最前面に表示します。ブラウザーモードではクライアントのアドレスを表示します。",                                                                    \
    "사용법: kestrune show [--json]\n창을 맨 앞으로 가져옵니다. 브라우저 모드에서는 클라이언트 주소를 출력합니다.")                                                          \
  X(help_quit,                                                                                                                                                               \
    "Usage: kestrune quit [--json]\nEnds the running client, as Exit in the tray menu does, and waits until it has "                                                         \
    "ended.",                                                                                                                                                                \
    "用法：kestrune quit [--json]\n像托盘菜单中的“退出”一样结束正在运行的客户端，并等待其结束。",                                                                            \
    "用法：kestrune quit [--json]\n像系統匣選單中的「結束」一樣結束正在執行的用戶端，並等待其結束。",                                                                        \
    "使い方: kestrune quit "                                                                                                                                              \
    "[--json]\nトレイメニューの「終了」と同じく実行中のクライアントを終了し、終わるまで待ちます。",                                                                          \
    "사용법: kestrune quit [--json]\n트레이 메뉴의 종료처럼 실행 중인 클라이언트를 끝내고 끝날 때까지 기다립니다.")                                                          \
  X(help_common,                                                                                                                                                             \
    "  --timeout SECONDS  stop waiting after this long (default: 60 for connect and servers, 30 otherwise); the "                                                            \
    "client carries on\n  --json             print the result as JSON\n  --help             show this help\nExit "                                                           \
    "codes: 0 done, 1 failed (the reason on stderr), 2 usage error, 3 no running client.",                                                                                   \
    "  --timeout 秒数     等待的最长时间（connect 和 servers 默认 60，其余 30）；客户端会继续执行\n  --json          "                             \
    "   以 JSON 输出结果\n  --help             显示此帮助\n退出码：0 完成，1 失败（原因输出到标准错误），2 "                                  \
    "用法错误，3 没有正在运行的客户端。",                                                                                                                                    \
    "  --timeout 秒數     等待的最長時間（connect 和 servers 預設 60，其餘 30）；用戶端會繼續執行\n  --json          "                             \
    "   以 JSON 輸出結果\n  --help             顯示此說明\n結束代碼：0 完成，1 失敗（原因輸出到標準錯誤），2 "                               \
    "用法錯誤，3 沒有正在執行的用戶端。",                                                                                                                                    \
    "  --timeout 秒       待つ最長時間（connect と servers は既定 60、その他は "                                                                            \
    "30）。クライアント側の処理は続きます\n  --json             結果を JSON で出力します\n  --help             "                                   \
    "このヘルプを表示します\n終了コード: 0 完了、1 失敗（理由は標準エラー出力）、2 使い方の誤り、3 "                                \
    "実行中のクライアントなし。",                                                                                                                                            \
    "  --timeout 초       기다릴 최대 시간(connect와 servers는 기본 60, 나머지는 30). 클라이언트는 계속 진행합니다\n "                          \
    " --json             결과를 JSON으로 출력합니다\n  --help             이 도움말을 표시합니다\n종료 코드: 0 완료, "                             \
    "1 실패(이유는 표준 오류), 2 사용법 오류, 3 실행 중인 클라이언트 없음.")                                                                                                 \
  X(unknown_option, "Unknown option: {}", "未知选项：{}", "未知選項：{}", "不明なオプション: {}",                                                                            \
    "알 수 없는 옵션: {}")                                                                                                                                                   \
  X(extra_argument, "Unexpected argument: {}", "多余的参数：{}", "多餘的引數：{}", "余分な引数: {}",                                                                         \
    "예상하지 못한 인수: {}")                                                                                                                                                \
  X(bad_timeout, "--timeout takes a whole number of seconds from 1 to 3600",                                                                                                 \
    "--timeout 需要 1 到 3600 之间的整数秒数", "--timeout 需要 1 到 3600 之間的整數秒數",                                                                                    \
    "--timeout には 1 から 3600 までの整数の秒数を指定してください",                                                                                                         \
    "--timeout에는 1부터 3600 사이의 정수 초를 지정하세요")                                                                                                                  \
  X(see_help, "Run `kestrune {} --help` for the options.", "运行 `kestrune {} --help` 查看选项。",                                                                           \
    "執行 `kestrune {} --help` 查看選項。", "オプションは `kestrune {} --help` で確認できます。",                                                                            \
    "옵션은 `kestrune {} --help`로 확인하세요.")                                                                                                                             \
  X(no_client, "No Kestrune client is running.", "没有正在运行的 Kestrune 客户端。",                                                                                         \
    "沒有正在執行的 Kestrune 用戶端。", "Kestrune クライアントは実行されていません。",                                                                                       \
    "실행 중인 Kestrune 클라이언트가 없습니다.")                                                                                                                             \
  X(start_hint, "Start the client first, or add --start.", "请先启动客户端，或加上 --start。",                                                                               \
    "請先啟動用戶端，或加上 --start。", "先にクライアントを起動するか、--start を付けてください。",                                                                          \
    "먼저 클라이언트를 시작하거나 --start를 추가하세요.")                                                                                                                    \
  X(start_failed, "Could not start the client: {}", "无法启动客户端：{}", "無法啟動用戶端：{}",                                                                              \
    "クライアントを起動できませんでした: {}", "클라이언트를 시작할 수 없습니다: {}")                                                                                         \
  X(start_silent, "The client was started but did not answer in time.", "客户端已启动，但未及时响应。",                                                                      \
    "用戶端已啟動，但未及時回應。", "クライアントを起動しましたが、時間内に応答がありませんでした。",                                                                        \
    "클라이언트를 시작했지만 제시간에 응답하지 않았습니다.")                                                                                                                 \
  X(timed_out, "Gave up waiting after {} s; the client carries on.", "等待 {} 秒后放弃；客户端会继续执行。",                                                                 \
    "等待 {} 秒後放棄；用戶端會繼續執行。", "{} 秒待って打ち切りました。クライアント側の処理は続きます。",                                                                   \
    "{}초 동안 기다린 뒤 중단했습니다. 클라이언트는 계속 진행합니다.")                                                                                                       \
  X(lost_client, "The connection to the client was lost: {}", "与客户端的连接中断：{}", "與用戶端的連線中斷：{}",                                                            \
    "クライアントとの接続が切れました: {}", "클라이언트와의 연결이 끊어졌습니다: {}")                                                                                        \
  X(unreadable_reply, "The client's answer could not be read.", "无法读取客户端的回复。", "無法讀取用戶端的回覆。",                                                          \
    "クライアントの応答を読み取れませんでした。", "클라이언트의 응답을 읽을 수 없습니다.")                                                                                   \
  X(refused, "The client refused the request: {}", "客户端拒绝了请求：{}", "用戶端拒絕了請求：{}",                                                                           \
    "クライアントが要求を拒否しました: {}", "클라이언트가 요청을 거부했습니다: {}")                                                                                          \
  X(not_signed_in, "Not signed in: sign in in the client's window first.", "未登录：请先在客户端窗口中登录。",                                                               \
    "未登入：請先在用戶端視窗中登入。",                                                                                                                                      \
    "サインインしていません。先にクライアントのウィンドウでサインインしてください。",                                                                                        \
    "로그인되어 있지 않습니다. 먼저 클라이언트 창에서 로그인하세요.")                                                                                                        \
  X(unknown_server, "No server is named \"{}\".", "没有名为“{}”的服务器。", "沒有名為「{}」的伺服器。",                                                                      \
    "「{}」という名前のサーバーはありません。", "\"{}\"(이)라는 이름의 서버가 없습니다.")                                                                                    \
  X(close_names, "Close names: {}", "相近的名称：{}", "相近的名稱：{}", "近い名前: {}", "비슷한 이름: {}")                                                                   \
  X(list_hint, "`kestrune servers` lists the servers.", "`kestrune servers` 可列出所有服务器。",                                                                             \
    "`kestrune servers` 可列出所有伺服器。", "`kestrune servers` でサーバーの一覧を表示できます。",                                                                          \
    "`kestrune servers`로 서버 목록을 볼 수 있습니다.")                                                                                                                      \
  X(server_locked, "{} needs the {} plan.", "{} 需要 {} 套餐。", "{} 需要 {} 方案。", "{} には {} プランが必要です。",                                                       \
    "{} 서버는 {} 요금제가 필요합니다.")                                                                                                                                     \
  X(no_server, "No server is selected: name one, or choose one in the window.",                                                                                              \
    "未选择服务器：请指定一个，或在窗口中选择。", "未選擇伺服器：請指定一個，或在視窗中選擇。",                                                                              \
    "サーバーが選択されていません。名前を指定するか、ウィンドウで選んでください。",                                                                                          \
    "선택된 서버가 없습니다. 이름을 지정하거나 창에서 선택하세요.")                                                                                                          \
  X(connect_failed, "Connection failed: {}", "连接失败：{}", "連線失敗：{}", "接続に失敗しました: {}",                                                                       \
    "연결 실패: {}")                                                                                                                                                         \
  X(failed, "The request failed: {}", "请求失败：{}", "請求失敗：{}", "要求は失敗しました: {}",                                                                              \
    "요청이 실패했습니다: {}")                                                                                                                                               \
  X(failed_plain, "The request failed.", "请求失败。", "請求失敗。", "要求は失敗しました。", "요청이 실패했습니다.")                                                         \
  X(list_unavailable, "The server list could not be loaded: {}", "无法加载服务器列表：{}", "無法載入伺服器清單：{}",                                                         \
    "サーバー一覧を読み込めませんでした: {}", "서버 목록을 불러올 수 없습니다: {}")                                                                                          \
  X(client_gave_up, "The client gave up waiting.", "客户端已停止等待。", "用戶端已停止等待。",                                                                               \
    "クライアントが待機を打ち切りました。", "클라이언트가 대기를 중단했습니다.")                                                                                             \
  X(signed_in_as, "Signed in as {}", "已登录：{}", "已登入：{}", "サインイン中: {}", "로그인됨: {}")                                                                         \
  X(signed_in, "Signed in", "已登录", "已登入", "サインイン済み", "로그인됨")                                                                                                \
  X(signed_out, "Not signed in", "未登录", "未登入", "サインインしていません", "로그인되지 않음")                                                                            \
  X(state_disconnected, "Disconnected", "未连接", "未連線", "未接続", "연결 안 됨")                                                                                          \
  X(state_connecting, "Connecting", "连接中", "連線中", "接続中", "연결 중")                                                                                                 \
  X(state_connected, "Connected", "已连接", "已連線", "接続済み", "연결됨")                                                                                                  \
  X(state_disconnecting, "Disconnecting", "断开中", "中斷中", "切断中", "연결 해제 중")                                                                                      \
  X(state_error, "Error", "错误", "錯誤", "エラー", "오류")                                                                                                                  \
  X(label_tunnel, "Tunnel", "隧道", "通道", "トンネル", "터널")                                                                                                              \
  X(label_server, "Server", "服务器", "伺服器", "サーバー", "서버")                                                                                                          \
  X(label_mode, "Mode", "模式", "模式", "モード", "모드")                                                                                                                    \
  X(label_proxy, "Proxy", "代理", "代理", "プロキシ", "프록시")                                                                                                              \
  X(label_traffic, "Traffic", "流量", "流量", "通信量", "트래픽")                                                                                                            \
  X(none, "none", "无", "無", "なし", "없음")                                                                                                                                \
  X(mode_smart, "Smart", "智能", "智慧", "スマート", "스마트")                                                                                                               \
  X(mode_global, "Global", "全局", "全域", "グローバル", "전역")                                                                                                             \
  X(proxy_tun, "system proxy (TUN)", "系统代理（TUN）", "系統代理（TUN）", "システムプロキシ（TUN）",                                                                        \
    "시스템 프록시(TUN)")                                                                                                                                                    \
  X(proxy_mixed, "HTTP/SOCKS5 on port {}", "HTTP/SOCKS5，端口 {}", "HTTP/SOCKS5，連接埠 {}",                                                                                 \
    "HTTP/SOCKS5（ポート {}）", "HTTP/SOCKS5(포트 {})")                                                                                                                      \
  X(traffic_line, "up {}, down {}, {} connections", "上传 {}，下载 {}，{} 个连接", "上傳 {}，下載 {}，{} 個連線",                                                            \
    "送信 {}、受信 {}、接続 {} 件", "업로드 {}, 다운로드 {}, 연결 {}개")                                                                                                     \
  X(column_name, "Name", "名称", "名稱", "名前", "이름")                                                                                                                     \
  X(column_city, "City", "城市", "城市", "都市", "도시")                                                                                                                     \
  X(column_latency, "Latency", "延迟", "延遲", "遅延", "지연 시간")                                                                                                          \
  X(column_plan, "Plan", "套餐", "方案", "プラン", "요금제")                                                                                                                 \
  X(latency_testing, "testing", "测试中", "測試中", "測定中", "측정 중")                                                                                                     \
  X(latency_timeout, "timeout", "超时", "逾時", "タイムアウト", "시간 초과")                                                                                                 \
  X(locked, "locked", "已锁定", "已鎖定", "ロック中", "잠김")                                                                                                                \
  X(plan_free, "Free", "免费版", "免費版", "フリー", "무료")                                                                                                                 \
  X(plan_basic, "Basic", "基础版", "基礎版", "ベーシック", "베이직")                                                                                                         \
  X(plan_plus, "Plus", "Plus", "Plus", "プラス", "플러스")                                                                                                                   \
  X(plan_ultimate, "Ultimate", "旗舰版", "旗艦版", "アルティメット", "얼티밋")                                                                                               \
  X(no_list, "The client has no server list yet.", "客户端还没有服务器列表。", "用戶端還沒有伺服器清單。",                                                                   \
    "クライアントにはまだサーバー一覧がありません。", "클라이언트에 아직 서버 목록이 없습니다.")                                                                             \
  X(shown_window, "The window is in front.", "窗口已置于最前。", "視窗已移到最前。",                                                                                         \
    "ウィンドウを最前面に表示しました。", "창을 맨 앞으로 가져왔습니다.")                                                                                                    \
  X(shown_url, "The client runs in browser mode: {}", "客户端以浏览器模式运行：{}", "用戶端以瀏覽器模式執行：{}",                                                            \
    "クライアントはブラウザーモードで動作しています: {}", "클라이언트가 브라우저 모드로 실행 중입니다: {}")                                                                  \
  X(ended, "The client has ended.", "客户端已退出。", "用戶端已結束。", "クライアントを終了しました。",                                                                      \
    "클라이언트가 종료되었습니다.")

// The enumerators take their values from row order, starting at zero: `help_status` is 0,
// `help_connect` is 1, and `help_common`, the seventh row, is 6. The lookup uses that number
// directly as an array index, so giving an enumerator an explicit value, or adding one here by
// hand instead of in the list, would make keys point at the wrong rows or past the end. Inserting
// or moving a row renumbers the ones after it, which is harmless to code that names its keys but
// not to a number stored elsewhere. A key used twice does not build, since an enumerator cannot be
// redefined.
enum class Text {
// Takes six arguments though it uses one, because each row passes all six; that fixed count is
// what rejects a row with a missing translation. A forgotten comma between two translations is
// caught the same way, since the neighbouring literals then count as one argument. Commas inside
// quotes do not split arguments. Long texts rely on that joining of adjacent literals, which adds
// nothing between the pieces: a space at a break must be written in one of them, as in the Chinese
// `help_common`, where the padding after `--json` is split across two literals.
#define KESTRUNE_CLI_TEXT_KEY(key, en, zh_cn, zh_tw, ja, ko) key,
  // The build checks that each translation is present, not that its `{}` marks agree. Each
  // language of a row needs the same number of marks, with the values meant in the same order:
  // `server_locked` reads server, then plan, and `traffic_line` reads up, down, connections, in
  // all five. A translation whose grammar wants another order has to be reworded or use numbered
  // marks throughout. The limits spelled out in the texts, such as 1 to 3600 seconds in
  // `bad_timeout` or the defaults of 60 and 30 and the exit codes in `help_common`, are plain
  // words, so changing such a value means editing five translations too.
  KESTRUNE_CLI_TEXTS(KESTRUNE_CLI_TEXT_KEY)
#undef KESTRUNE_CLI_TEXT_KEY
};

// `language` is a resolved one; `System` reads as English.
std::string_view text(Text key, i18n::Language language);

}  // namespace kestrune::cli
