// Loaded into the real launcher with LD_PRELOAD by the install tests: counts
// the calls that change the file system under one folder (open for writing,
// the mkstemp family, write, fsync, fdatasync, syncfs, fchmod, rename, link,
// unlink, mkdir, rmdir) and, before the N-th, sends the process
// a signal: SIGKILL cuts it there, SIGTERM is what a session that logs out
// sends, SIGSTOP freezes it for the test to look. Set by the test:
//   TARSENVIK_CORTE_CARPETA   the folders, ':' between them (absolute, as the
//                             launcher spells them)
//   TARSENVIK_CORTE_DESDE     counting begins at the first call whose path
//                             holds this text; unset: at the first call
//   TARSENVIK_CORTE_EN        N, from 1; 0 or unset: only count
//   TARSENVIK_CORTE_SENAL     the signal's number; unset: SIGKILL
//   TARSENVIK_CORTE_REGISTRO  a file outside the folder: one line per call
// The variables and LD_PRELOAD leave the environment at load, so the
// application the launcher becomes runs without the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

std::vector<std::string> carpetas;
std::string desde;
bool empezado = true;
long corteEn = 0;
int senal = SIGKILL;
std::string registro;
std::atomic<long> cuenta{0};

void cargar()
{
    if (const char* valor = getenv("TARSENVIK_CORTE_CARPETA")) {
        const std::string lista = valor;
        for (std::string::size_type inicio = 0; inicio <= lista.size();) {
            std::string::size_type fin = lista.find(':', inicio);
            if (fin == std::string::npos)
                fin = lista.size();
            if (fin > inicio)
                carpetas.push_back(lista.substr(inicio, fin - inicio));
            inicio = fin + 1;
        }
    }
    if (const char* valor = getenv("TARSENVIK_CORTE_DESDE"))
        desde = valor;
    empezado = desde.empty();
    if (const char* valor = getenv("TARSENVIK_CORTE_EN"))
        corteEn = strtol(valor, nullptr, 10);
    if (const char* valor = getenv("TARSENVIK_CORTE_SENAL"))
        senal = static_cast<int>(strtol(valor, nullptr, 10));
    if (const char* valor = getenv("TARSENVIK_CORTE_REGISTRO"))
        registro = valor;
    for (const char* nombre : {"LD_PRELOAD", "TARSENVIK_CORTE_CARPETA", "TARSENVIK_CORTE_DESDE",
                               "TARSENVIK_CORTE_EN", "TARSENVIK_CORTE_SENAL",
                               "TARSENVIK_CORTE_REGISTRO"})
        unsetenv(nombre);
}

// At load, after the settings above exist (a C constructor could run before
// them and see its values overwritten).
const struct Carga {
    Carga() { cargar(); }
} carga;

template <typename F>
F real(const char* nombre)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nombre));
}

// The absolute path a call names, as far as the launcher's own spelling goes.
std::string absoluta(int dirfd, const char* ruta)
{
    if (ruta == nullptr)
        return std::string();
    if (ruta[0] == '/')
        return ruta;
    char base[4096] = {};
    if (dirfd == AT_FDCWD) {
        if (getcwd(base, sizeof base) == nullptr)
            return ruta;
    } else {
        const std::string enlace = "/proc/self/fd/" + std::to_string(dirfd);
        const ssize_t largo = readlink(enlace.c_str(), base, sizeof base - 1);
        if (largo <= 0)
            return ruta;
        base[largo] = '\0';
    }
    return std::string(base) + "/" + ruta;
}

bool dentro(const std::string& ruta)
{
    for (const std::string& carpeta : carpetas) {
        if (ruta == carpeta || ruta.compare(0, carpeta.size() + 1, carpeta + "/") == 0)
            return true;
    }
    return false;
}

// The path a descriptor was opened under, as the kernel shows it.
std::string rutaDescriptor(int fd)
{
    char ruta[4096] = {};
    const std::string enlace = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t largo = readlink(enlace.c_str(), ruta, sizeof ruta - 1);
    return largo > 0 ? std::string(ruta, static_cast<std::size_t>(largo)) : std::string();
}

void anotar(long numero, const char* operacion, const std::string& ruta, const std::string& otra)
{
    if (registro.empty())
        return;
    static auto abrir = real<int (*)(const char*, int, ...)>("open");
    static auto escribir = real<ssize_t (*)(int, const void*, size_t)>("write");
    const int fd = abrir(registro.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string linea = std::to_string(numero) + " " + operacion + " " + ruta
                              + (otra.empty() ? "" : " " + otra) + "\n";
    ssize_t escritos = escribir(fd, linea.data(), linea.size());
    (void)escritos;
    close(fd);
}

// Called before every changing call: counts it when it touches the folder,
// and signals before the N-th.
void antes(const char* operacion, const std::string& ruta, const std::string& otra = std::string())
{
    if (!dentro(ruta) && !dentro(otra))
        return;
    if (!empezado) {
        if (ruta.find(desde) == std::string::npos && otra.find(desde) == std::string::npos)
            return;
        empezado = true;
    }
    const long numero = ++cuenta;
    anotar(numero, operacion, ruta, otra);
    if (corteEn > 0 && numero == corteEn)
        kill(getpid(), senal);
}

// A call on a descriptor: counted by the path it was opened under. Only
// while folders are watched: the descriptor's path costs a readlink.
void antesDescriptor(const char* operacion, int fd)
{
    if (!carpetas.empty())
        antes(operacion, rutaDescriptor(fd));
}

bool escribe(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

mode_t modoDe(int flags, va_list& argumentos)
{
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        return static_cast<mode_t>(va_arg(argumentos, int));
    return 0;
}

} // namespace

extern "C" {

// The open family passes its mode on only when the flags call for one.
#define ABRIR(simbolo, ...)                                                                \
    va_list argumentos;                                                                    \
    va_start(argumentos, flags);                                                           \
    const mode_t modo = modoDe(flags, argumentos);                                         \
    va_end(argumentos);                                                                    \
    if (escribe(flags))                                                                    \
        antes("open", absoluta(dirfd, ruta));                                              \
    return real<int (*)(__VA_ARGS__, ...)>(simbolo)

int open(const char* ruta, int flags, ...)
{
    const int dirfd = AT_FDCWD;
    ABRIR("open", const char*, int)(ruta, flags, modo);
}

int open64(const char* ruta, int flags, ...)
{
    const int dirfd = AT_FDCWD;
    ABRIR("open64", const char*, int)(ruta, flags, modo);
}

int openat(int dirfd, const char* ruta, int flags, ...)
{
    ABRIR("openat", int, const char*, int)(dirfd, ruta, flags, modo);
}

int openat64(int dirfd, const char* ruta, int flags, ...)
{
    ABRIR("openat64", int, const char*, int)(dirfd, ruta, flags, modo);
}

int creat(const char* ruta, mode_t modo)
{
    antes("open", absoluta(AT_FDCWD, ruta));
    return real<int (*)(const char*, mode_t)>("creat")(ruta, modo);
}

int creat64(const char* ruta, mode_t modo)
{
    antes("open", absoluta(AT_FDCWD, ruta));
    return real<int (*)(const char*, mode_t)>("creat64")(ruta, modo);
}

FILE* fopen(const char* ruta, const char* modo)
{
    if (modo != nullptr && strpbrk(modo, "wa+") != nullptr)
        antes("open", absoluta(AT_FDCWD, ruta));
    return real<FILE* (*)(const char*, const char*)>("fopen")(ruta, modo);
}

FILE* fopen64(const char* ruta, const char* modo)
{
    if (modo != nullptr && strpbrk(modo, "wa+") != nullptr)
        antes("open", absoluta(AT_FDCWD, ruta));
    return real<FILE* (*)(const char*, const char*)>("fopen64")(ruta, modo);
}

// glibc's mkstemp family opens its file without going through open.
#define TEMPORAL(simbolo, tipos, ...)                                                      \
    antes("open", absoluta(AT_FDCWD, plantilla));                                          \
    const int fd = real<int (*) tipos>(simbolo)(__VA_ARGS__);                              \
    return fd

int mkstemp(char* plantilla) { TEMPORAL("mkstemp", (char*), plantilla); }
int mkstemp64(char* plantilla) { TEMPORAL("mkstemp64", (char*), plantilla); }
int mkostemp(char* plantilla, int flags)
{
    TEMPORAL("mkostemp", (char*, int), plantilla, flags);
}
int mkostemp64(char* plantilla, int flags)
{
    TEMPORAL("mkostemp64", (char*, int), plantilla, flags);
}
int mkstemps(char* plantilla, int sufijo)
{
    TEMPORAL("mkstemps", (char*, int), plantilla, sufijo);
}
int mkostemps(char* plantilla, int sufijo, int flags)
{
    TEMPORAL("mkostemps", (char*, int, int), plantilla, sufijo, flags);
}

ssize_t write(int fd, const void* datos, size_t cantidad)
{
    static auto escribir = real<ssize_t (*)(int, const void*, size_t)>("write");
    antesDescriptor("write", fd);
    return escribir(fd, datos, cantidad);
}

int fsync(int fd)
{
    antesDescriptor("fsync", fd);
    return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd)
{
    antesDescriptor("fdatasync", fd);
    return real<int (*)(int)>("fdatasync")(fd);
}

int syncfs(int fd)
{
    antesDescriptor("syncfs", fd);
    return real<int (*)(int)>("syncfs")(fd);
}

int fchmod(int fd, mode_t modo)
{
    antesDescriptor("fchmod", fd);
    return real<int (*)(int, mode_t)>("fchmod")(fd, modo);
}

int rename(const char* de, const char* a)
{
    antes("rename", absoluta(AT_FDCWD, de), absoluta(AT_FDCWD, a));
    return real<int (*)(const char*, const char*)>("rename")(de, a);
}

int renameat(int dirDe, const char* de, int dirA, const char* a)
{
    antes("rename", absoluta(dirDe, de), absoluta(dirA, a));
    return real<int (*)(int, const char*, int, const char*)>("renameat")(dirDe, de, dirA, a);
}

int renameat2(int dirDe, const char* de, int dirA, const char* a, unsigned int flags)
{
    antes("rename", absoluta(dirDe, de), absoluta(dirA, a));
    return real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
        dirDe, de, dirA, a, flags);
}

int link(const char* de, const char* a)
{
    antes("link", absoluta(AT_FDCWD, de), absoluta(AT_FDCWD, a));
    return real<int (*)(const char*, const char*)>("link")(de, a);
}

int linkat(int dirDe, const char* de, int dirA, const char* a, int flags)
{
    antes("link", absoluta(dirDe, de), absoluta(dirA, a));
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(dirDe, de, dirA, a,
                                                                            flags);
}

int symlink(const char* destino, const char* ruta)
{
    antes("link", absoluta(AT_FDCWD, ruta));
    return real<int (*)(const char*, const char*)>("symlink")(destino, ruta);
}

int symlinkat(const char* destino, int dirfd, const char* ruta)
{
    antes("link", absoluta(dirfd, ruta));
    return real<int (*)(const char*, int, const char*)>("symlinkat")(destino, dirfd, ruta);
}

int unlink(const char* ruta)
{
    antes("unlink", absoluta(AT_FDCWD, ruta));
    return real<int (*)(const char*)>("unlink")(ruta);
}

int unlinkat(int dirfd, const char* ruta, int flags)
{
    antes((flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", absoluta(dirfd, ruta));
    return real<int (*)(int, const char*, int)>("unlinkat")(dirfd, ruta, flags);
}

int remove(const char* ruta)
{
    antes("unlink", absoluta(AT_FDCWD, ruta));
    return real<int (*)(const char*)>("remove")(ruta);
}

int mkdir(const char* ruta, mode_t modo)
{
    antes("mkdir", absoluta(AT_FDCWD, ruta));
    return real<int (*)(const char*, mode_t)>("mkdir")(ruta, modo);
}

int mkdirat(int dirfd, const char* ruta, mode_t modo)
{
    antes("mkdir", absoluta(dirfd, ruta));
    return real<int (*)(int, const char*, mode_t)>("mkdirat")(dirfd, ruta, modo);
}

int rmdir(const char* ruta)
{
    antes("rmdir", absoluta(AT_FDCWD, ruta));
    return real<int (*)(const char*)>("rmdir")(ruta);
}

} // extern "C"
