/*
 * Turns an UpdateError into the text shown to people: the kind selects a fixed prefix, followed by
 * `message`, or by both digests for HashMismatch.
 */
#include "kestrunelib/update_error.hpp"

#include <fmt/format.h>

namespace kestrunelib {

std::string UpdateError::display() const {
  switch (kind) {
    case Kind::NetworkError:
      return fmt::format("网络请求失败: {}", message);
    case Kind::ParseError:
      return fmt::format("解析错误: {}", message);
    case Kind::DownloadError:
      return fmt::format("下载失败: {}", message);
    case Kind::HashMismatch:
      return fmt::format("Hash 校验失败: 期望 {}, 实际 {}", expected, actual);
    case Kind::ExtractError:
      return fmt::format("解压失败: {}", message);
    case Kind::InstallError:
      return fmt::format("安装失败: {}", message);
    case Kind::IoError:
      return fmt::format("IO 错误: {}", message);
    case Kind::VersionError:
      return fmt::format("版本解析错误: {}", message);
    case Kind::PackageError:
      return fmt::format("打包错误: {}", message);
  }
  // Reached only if kind holds no listed value; without a default case, compilers can warn about a
  // forgotten kind.
  return message;
}

}  // namespace kestrunelib
