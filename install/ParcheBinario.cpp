#include "install/ParcheBinario.h"

#include "files/DescriptorFichero.h"
#include "files/HuellaSha256.h"
#include "files/SelloFichero.h"

// ZSTD_d_stableOutBuffer: the output buffer is the decoder's window, so it
// keeps no window of its own (up to 2 GiB) in memory.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Largest window a patch may ask for: zstd's own limit for --patch-from.
constexpr int ventanaMaxima = 31;
// Decoded output is sent on to the disk every so many bytes, whole pages
// only: the install syncs the result, and the disk should have written most
// of it by then.
constexpr std::size_t aDiscoCada = 8u << 20;
constexpr std::size_t pagina = 4096;

class Mapa {
public:
    Mapa(int fd, std::size_t largo, int proteccion)
        : direccion(largo == 0 ? nullptr : mmap(nullptr, largo, proteccion, MAP_SHARED, fd, 0)),
          largo(largo)
    {
    }
    ~Mapa()
    {
        if (valido() && direccion != nullptr)
            munmap(direccion, largo);
    }
    Mapa(const Mapa&) = delete;
    Mapa& operator=(const Mapa&) = delete;
    bool valido() const { return direccion != MAP_FAILED; }
    unsigned char* datos() const { return static_cast<unsigned char*>(direccion); }

private:
    void* direccion;
    std::size_t largo;
};

struct LiberarDctx {
    void operator()(ZSTD_DCtx* contexto) const { ZSTD_freeDCtx(contexto); }
};

bool decodificar(const std::string& base, const std::string& parche, int salida, long long bytes,
                 const std::string& sha256)
{
    // Only regular files: a FIFO or a device at the installed path would
    // block the open or never end the read.
    const int modo = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const DescriptorFichero entradaBase(open(base.c_str(), modo));
    const DescriptorFichero entradaParche(open(parche.c_str(), modo));
    struct stat datosParche {};
    struct stat datosBase {};
    if (entradaBase.get() < 0 || entradaParche.get() < 0 || fstat(entradaBase.get(), &datosBase) != 0
        || !S_ISREG(datosBase.st_mode) || fstat(entradaParche.get(), &datosParche) != 0
        || !S_ISREG(datosParche.st_mode))
        return false;
    const std::size_t largoBase = static_cast<std::size_t>(datosBase.st_size);
    const Mapa mapaBase(entradaBase.get(), largoBase, PROT_READ);
    if (!mapaBase.valido())
        return false;

    // The space is taken now: a disk that fills under a mapped file would
    // kill the process instead of failing a write.
    const std::size_t largo = static_cast<std::size_t>(bytes);
    if (bytes > 0 && posix_fallocate(salida, 0, bytes) != 0)
        return false;
    const Mapa mapaSalida(salida, largo, PROT_READ | PROT_WRITE);
    if (!mapaSalida.valido())
        return false;

    const std::unique_ptr<ZSTD_DCtx, LiberarDctx> contexto(ZSTD_createDCtx());
    HuellaSha256 huella;
    if (!contexto
        || ZSTD_isError(ZSTD_DCtx_setParameter(contexto.get(), ZSTD_d_windowLogMax, ventanaMaxima))
        || ZSTD_isError(ZSTD_DCtx_setParameter(contexto.get(), ZSTD_d_stableOutBuffer, 1))
        || ZSTD_isError(ZSTD_DCtx_refPrefix(contexto.get(), mapaBase.datos(), largoBase)))
        return false;

    std::vector<unsigned char> bloque(ZSTD_DStreamInSize());
    ZSTD_outBuffer destino{mapaSalida.datos(), largo, 0};
    std::size_t pendiente = 1;  // 0 once the frame is complete
    std::size_t aDisco = 0;
    for (;;) {
        const ssize_t leidos = read(entradaParche.get(), bloque.data(), bloque.size());
        if (leidos < 0)
            return false;
        if (leidos == 0)
            break;
        // One frame and nothing after it.
        if (pendiente == 0)
            return false;
        ZSTD_inBuffer origen{bloque.data(), static_cast<std::size_t>(leidos), 0};
        while (origen.pos < origen.size) {
            const std::size_t antes = destino.pos;
            const std::size_t consumidos = origen.pos;
            pendiente = ZSTD_decompressStream(contexto.get(), &destino, &origen);
            if (ZSTD_isError(pendiente))
                return false;
            huella.anadir(mapaSalida.datos() + antes, destino.pos - antes);
            const std::size_t completas = destino.pos / pagina * pagina;
            if (completas - aDisco >= aDiscoCada) {
                sync_file_range(salida, static_cast<off_t>(aDisco),
                                static_cast<off_t>(completas - aDisco), SYNC_FILE_RANGE_WRITE);
                aDisco = completas;
            }
            if (pendiente == 0 && origen.pos < origen.size)
                return false;
            // No progress: the output is full and the frame wants more than declared.
            if (origen.pos == consumidos && destino.pos == antes)
                return false;
        }
    }
    if (pendiente != 0 || destino.pos != largo)
        return false;
    sync_file_range(salida, static_cast<off_t>(aDisco), 0, SYNC_FILE_RANGE_WRITE);
    return HuellaSha256::iguales(huella.hex(), sha256);
}

} // namespace

bool ParcheBinario::aplicar(const std::string& base, const std::string& parche,
                            const std::string& destino, long long bytes, const std::string& sha256,
                            SelloFichero* resultado)
{
    if (bytes < 0 || sha256.size() != 64)
        return false;
    bool correcto = false;
    {
        // Always a file of our own: whatever stood at `destino` (a hard link
        // to some file elsewhere, a link) goes first, never written through.
        unlink(destino.c_str());
        const DescriptorFichero salida(
            open(destino.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        correcto = salida.get() >= 0 && decodificar(base, parche, salida.get(), bytes, sha256);
        // Once unmapped: a write through the mapping moves the time when it happens.
        if (correcto && resultado != nullptr)
            *resultado = SelloFichero::deDescriptor(salida.get());
    }
    if (!correcto)
        unlink(destino.c_str());
    return correcto;
}
