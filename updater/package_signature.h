// The detached signature every package must carry before it is unpacked or
// started: "<package address>.sig", an Ed25519 signature made with the
// release key (the launcher's signing tool makes it).
#pragma once

#include <string>

namespace ZeltUpdate {

// Results of the signature check, written to "ret" when a package is refused.
constexpr int kPackageSignatureOk = 0;
constexpr int kPackageUnsigned = -50;      // no signature could be fetched for the package
constexpr int kPackageBadSignature = -51;  // the signature does not match the package and the key

// Downloads "<address>.sig" beside `file` (tried `attempts` times), checks
// `file` against it with `public_key` (32 raw bytes) and removes the
// signature file again. Returns one of the codes above.
int check_package_signature(const std::string& address, const std::string& file, const std::string& public_key,
                            int attempts);

}  // namespace ZeltUpdate
