/*
 * Refuses pid ≤ 0, which kill treats as process groups. Stores -1 when SIGSTOP fails, so no
 * SIGCONT is sent.
 */
#include "support/PausaProceso.h"

#include <signal.h>

PausaProceso::PausaProceso(pid_t pid) : proceso(pid > 0 && kill(pid, SIGSTOP) == 0 ? pid : -1) {}

PausaProceso::~PausaProceso()
{
    if (proceso > 0)
        kill(proceso, SIGCONT);
}
