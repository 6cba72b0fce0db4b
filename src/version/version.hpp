// Which build this is: the project's version and the commit it was built
// from, as the tools print them (-version), and as their pages and the
// explorer's summaries record them. The two values are made at every build
// (cmake/build_info.cmake) into a library of their own, bully_version.
#pragma once

#include <string>
#include <string_view>

namespace bully {

// The project's version, as CMake's project() gives it: "0.1.0".
std::string_view project_version();

// The commit of the git checkout the build was made from ("1a2b3c4", with
// "-dirty" when the checkout held changes not committed), or "unknown" for
// sources that are no checkout of their own.
std::string_view build_commit();

// "0.1.0 (commit 1a2b3c4)": how a tool, a page or a summary names its build.
inline std::string version_text() {
  return std::string(project_version()) + " (commit " + std::string(build_commit()) + ")";
}

}  // namespace bully
