// A Debian package's control fields, read with dpkg-deb (the maker's own
// package on the maker's machine).
#pragma once

#include <optional>
#include <string>

namespace tq::release {

struct PackageFields {
    std::string package, version, architecture;
};

// None with `error` set when dpkg-deb cannot read the package or a field is missing.
std::optional<PackageFields> readPackageFields(const std::string& deb, std::string& error);

}  // namespace tq::release
