#include "files/SenalesRetenidas.h"

SenalesRetenidas::SenalesRetenidas()
{
    sigset_t retenidas;
    sigemptyset(&retenidas);
    sigaddset(&retenidas, SIGTERM);
    sigaddset(&retenidas, SIGINT);
    sigaddset(&retenidas, SIGHUP);
    sigprocmask(SIG_BLOCK, &retenidas, &anteriores);
}

// A signal that came meanwhile is delivered here, as the mask opens.
SenalesRetenidas::~SenalesRetenidas() { sigprocmask(SIG_SETMASK, &anteriores, nullptr); }
