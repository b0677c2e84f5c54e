// What a replace should keep of a file beyond its bytes and mode: its owner,
// group, extended attributes and ACL, set on a file and read back.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace subsynth::test {

// Every extended attribute of a file, by name.
using Attributes = std::map<std::string, std::vector<char>>;

inline Attributes attributes_of(const std::filesystem::path& p) {
    Attributes all;
    std::vector<char> names(65536);
    const ssize_t listed = ::listxattr(p.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
        std::vector<char> value(65536);
        const ssize_t size = ::getxattr(p.c_str(), &names[at], value.data(), value.size());
        value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        all[&names[at]] = value;
    }
    return all;
}

// An access ACL in the kernel's form of system.posix_acl_access: a version,
// then (tag, permissions, id) entries in the order of their tags. This one
// grants the user `user` reading and writing beside the file's own bits.
inline std::vector<char> acl_granting(std::uint32_t user) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const std::uint32_t none = 0xFFFFFFFF;
    const Entry entries[] = {
        {0x01, 6, none},  // the owner: rw
        {0x02, 6, user},  // the named user: rw
        {0x04, 4, none},  // the owning group: r
        {0x10, 6, none},  // the mask: rw
        {0x20, 0, none},  // others: nothing
    };
    std::vector<char> bytes;
    const auto put = [&](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    };
    put(2, 4);  // the version
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

// Gives the file an attribute of the user namespace and an ACL that names the
// user 65534. Returns "" or why the file system takes neither.
inline std::string give_attributes(const std::filesystem::path& p) {
    const std::string origin = "kept through a replace";
    if (::setxattr(p.c_str(), "user.subsynth.origin", origin.data(), origin.size(), 0) != 0) {
        return std::string("no user attributes on ") + p.parent_path().string() + ": " +
               std::strerror(errno);
    }
    const std::vector<char> acl = acl_granting(65534);
    if (::setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        return std::string("no ACLs on ") + p.parent_path().string() + ": " + std::strerror(errno);
    }
    return "";
}

// The owner, group and mode of a file and its attributes, as a replace keeps them.
struct Keeps {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    Attributes attributes;
    friend bool operator==(const Keeps&, const Keeps&) = default;
};

inline Keeps keeps_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), attributes_of(p)};
}

inline std::string text_of(const Keeps& k) {
    std::array<char, 16> mode{};
    std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(k.mode));
    std::string text = "owner " + std::to_string(k.owner) + ", group " + std::to_string(k.group) +
                       ", mode " + mode.data() + ", attributes";
    for (const auto& [name, value] : k.attributes) {
        text += " " + name + " (" + std::to_string(value.size()) + " bytes)";
    }
    return text;
}

}  // namespace subsynth::test
