/*
 * Produces the dialog texts for a missing web engine. A table of templates is picked by language,
 * then the markers in braces are replaced with the engine's names. The package is worked into the
 * engine's name first, and that combined name goes into the question.
 */
#include "app/runtime_dialog.hpp"

#include <string_view>

#include "i18n/resolve.hpp"

namespace kestrune::app {
namespace {

// One language's wording. The markers must be spelled exactly as in `runtime_dialog_texts`,
// because `fill` leaves one it is not asked for in the text. `manual` ends with a line break so
// that the address can be appended directly.
struct Templates {
  std::string_view caption;
  std::string_view with_package;  // "{name}" and "{package}"
  std::string_view missing;       // "{engine}"
  std::string_view manual;        // "{short}"
};

// The English form is the one the product has always shown, with the engine named by the platform.
constexpr Templates english{
    "Kestrune VPN - Missing Runtime Component",
    "{name} (package {package})",
    "{engine} was not detected on your system.\n\nThis component is required to run this application.\n\nClick "
    "'Yes' to open the download page, install the runtime,\nthen restart the application. Click 'No' to exit.",
    "Unable to open the browser automatically.\n\nPlease visit the following URL to download the {short} "
    "manually:\n",
};

// The strings follow the field order of `Templates`. They all have the same type, so a swapped
// pair would still compile.
constexpr Templates simplified_chinese{
    "Kestrune VPN - 缺少运行组件",
    "{name}（软件包 {package}）",
    "系统中未检测到 "
    "{engine}。\n\n运行本应用需要此组件。\n\n点击“是”打开下载页面，安装此组件后\n重新启动本应用。点击“否”"
    "退出。",
    "无法自动打开浏览器。\n\n请访问以下网址，手动下载 {short}：\n",
};

constexpr Templates traditional_chinese{
    "Kestrune VPN - 缺少執行元件",
    "{name}（套件 {package}）",
    "系統中未偵測到 "
    "{engine}。\n\n執行本應用程式需要此元件。\n\n按一下「是」開啟下載頁面，安裝此元件後\n重新啟動本應用程式。"
    "按一下「否」結束。",
    "無法自動開啟瀏覽器。\n\n請前往以下網址，手動下載 {short}：\n",
};

constexpr Templates japanese{
    "Kestrune VPN - ランタイムコンポーネントがありません",
    "{name}（パッケージ {package}）",
    "{engine} "
    "がシステムに見つかりません。\n\nこのアプリの実行にはこのコンポーネントが必要です。\n\n「はい」をクリックする"
    "とダウンロードページを開きます。インストール後、\nアプリを再起動してください。「いいえ」をクリックすると終了します"
    "。",
    "ブラウザーを自動で開けませんでした。\n\n次の URL から {short} を手動でダウンロードしてください：\n",
};

// The object particle is given in both forms, 을(를), because the right one depends on the last
// sound of the inserted name.
constexpr Templates korean{
    "Kestrune VPN - 런타임 구성 요소 없음",
    "{name}(패키지 {package})",
    "시스템에서 {engine}을(를) 찾을 수 없습니다.\n\n이 앱을 실행하려면 이 구성 요소가 필요합니다.\n\n'예'를 클릭하면 "
    "다운로드 페이지가 열립니다. 설치한 후\n앱을 다시 시작해 주세요. '아니요'를 클릭하면 종료됩니다.",
    "브라우저를 자동으로 열 수 없습니다.\n\n다음 URL에서 {short}을(를) 직접 다운로드해 주세요:\n",
};

const Templates& templates_for(storage::Language language) {
  // The switch is on the resolved language, and one without a table of its own gets English.
  switch (i18n::resolve_language(language)) {
    case storage::Language::ZhCN:
      return simplified_chinese;
    case storage::Language::ZhTW:
      return traditional_chinese;
    case storage::Language::Ja:
      return japanese;
    case storage::Language::Ko:
      return korean;
    default:
      return english;
  }
}

std::string fill(std::string_view text, std::string_view name, std::string_view value) {
  std::string out(text);
  // The search goes on after the inserted value, so a value that contains the marker is not
  // expanded again. `name` must not be empty: an empty one matches everywhere and the loop would
  // not end.
  for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size())) {
    out.replace(at, name.size(), value);
  }
  return out;
}

}  // namespace

RuntimeDialogTexts runtime_dialog_texts(storage::Language language, const platform::WebEngineComponent& engine) {
  const auto& t = templates_for(language);
  // With the name "Engine" and the package "engine-pkg", the English form gives "Engine (package
  // engine-pkg)", which then replaces "{engine}" in the question. Without a package the bare name
  // is used.
  auto named = engine.package.empty() ? engine.name
                                      : fill(fill(t.with_package, "{name}", engine.name), "{package}", engine.package);
  return {
      .caption = std::string(t.caption),
      .missing = fill(t.missing, "{engine}", named),
      .manual = fill(t.manual, "{short}", engine.short_name),
  };
}

}  // namespace kestrune::app
