#pragma once

// Names of the key vault's keys that the cipher schemes use.

namespace xmlapi {

// "AES": the session key (a tag with an empty key name) and the single sign-on key ("SSO").
inline constexpr const char* kSessionVaultKey = "SECURITYMGRSESS";
inline constexpr const char* kSsoVaultKey = "SECURITYMGRSSO";

// "LSEK": the cipher key is derived from the latest master key and context.
inline constexpr const char* kLocalMasterKey = "local master encryption key";
inline constexpr const char* kLocalStorageContext = "local storage context";
inline constexpr const char* kLocalStorageCipherKey = "local storage cipher key";

// "SMSS": the group of keys shared between machines, tried when a key without a group is unknown.
inline constexpr const char* kSharedKeyGroup = "SHARED";

}  // namespace xmlapi
