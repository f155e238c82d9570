#pragma once

#include <string>

struct SelloFichero;

/// Builds a release file from the installed one and a binary patch: one zstd
/// frame whose prefix is the installed file, as `zstd --patch-from=OLD NEW`
/// makes it. The installed file is mapped, never read into memory, and the
/// result is decoded straight into the mapped output file, so memory stays
/// flat whatever the files' sizes (up to zstd's 2 GiB window).
class ParcheBinario {
public:
    ParcheBinario() = delete;

    /// Decodes the patch at `parche` against the file at `base` into
    /// `destino` (created or replaced). True only when the result has exactly
    /// `bytes` bytes and the SHA-256 `sha256` (64 hexadecimal digits);
    /// otherwise `destino` is removed. `resultado`, when given, gets the seal
    /// of the checked result.
    static bool aplicar(const std::string& base, const std::string& parche,
                        const std::string& destino, long long bytes, const std::string& sha256,
                        SelloFichero* resultado = nullptr);
};
