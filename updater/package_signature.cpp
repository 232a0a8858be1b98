/*
 * Fetches a package's detached signature into a file beside the downloaded package, verifies the
 * package with the given public key, deletes the signature file and maps the outcome to one of the
 * header's codes; each refusal is also logged with the package address.
 */
#include "updater/package_signature.h"

#include <unistd.h>

#include "oslayer/file_signature.h"
#include "oslayer/os_log.h"
#include "updater/download.h"

namespace ZeltUpdate {

int check_package_signature(const std::string& address, const std::string& file, const std::string& public_key,
                            int attempts) {
    const std::string sig = file + ZeltOs::kSignatureSuffix;
    int fetched = kDownloadFailed;
    // With `attempts` at 0 nothing is fetched and `fetched` stays kDownloadFailed, so the package
    // counts as unsigned.
    for (int i = 0; i < attempts && fetched != kDownloadOk; ++i) {
        fetched = download(address + ZeltOs::kSignatureSuffix, sig, nullptr);
        if (fetched == kDownloadNoFile) break;  // the server has none: asking again will not help
    }
    if (fetched != kDownloadOk) {
        ZeltOs::os_log("package refused, no signature for " + address + " (" + std::to_string(fetched) + ")");
        return kPackageUnsigned;
    }
    const ZeltOs::SignatureStatus status = ZeltOs::verify_file_signature(file, public_key);
    ::unlink(sig.c_str());
    if (status != ZeltOs::SignatureStatus::kValid) {
        ZeltOs::os_log("package refused, signature does not verify: " + address);
        return kPackageBadSignature;
    }
    return kPackageSignatureOk;
}

}  // namespace ZeltUpdate
