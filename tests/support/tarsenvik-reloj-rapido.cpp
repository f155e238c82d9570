// Loaded with LD_PRELOAD into the launcher under test: its monotonic clocks
// run TARSENVIK_RELOJ_FACTOR times faster than the real one, so that waits
// of a minute (a stalled server, the pauses between retries) pass in
// seconds. Sleeping and polling keep their real durations; what the
// program measures with the clock, and the deadlines it computes from it,
// are shortened. The calendar clock is left alone.
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime original()
{
    static const ClockGettime funcion =
        reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return funcion;
}

std::int64_t factor()
{
    static const std::int64_t valor = [] {
        const char* texto = std::getenv("TARSENVIK_RELOJ_FACTOR");
        const long leido = texto ? std::strtol(texto, nullptr, 10) : 1;
        return static_cast<std::int64_t>(leido > 1 ? leido : 1);
    }();
    return valor;
}

bool monotono(clockid_t reloj)
{
    return reloj == CLOCK_MONOTONIC || reloj == CLOCK_MONOTONIC_RAW
           || reloj == CLOCK_MONOTONIC_COARSE || reloj == CLOCK_BOOTTIME;
}

// The first reading of each clock: the fast clock starts from there.
std::atomic<std::int64_t> bases[16];

} // namespace

extern "C" int clock_gettime(clockid_t reloj, timespec* momento)
{
    const ClockGettime real = original();
    if (real == nullptr)
        return -1;
    const int resultado = real(reloj, momento);
    if (resultado != 0 || !monotono(reloj) || reloj < 0 || reloj >= 16)
        return resultado;
    const std::int64_t ahora =
        static_cast<std::int64_t>(momento->tv_sec) * 1000000000 + momento->tv_nsec;
    std::int64_t primera = 0;
    bases[reloj].compare_exchange_strong(primera, ahora);
    const std::int64_t base = bases[reloj].load();
    // A reading older than the base (another thread set it) is left as it is.
    const std::int64_t rapido = ahora < base ? ahora : base + (ahora - base) * factor();
    momento->tv_sec = static_cast<time_t>(rapido / 1000000000);
    momento->tv_nsec = static_cast<long>(rapido % 1000000000);
    return resultado;
}
