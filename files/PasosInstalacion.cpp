#include "files/PasosInstalacion.h"

namespace {

// Process-wide because only tests set it, and then for the one install or
// recovery they run; the launcher itself never cuts.
int limite = -1;
int dados = 0;
bool parado = false;

} // namespace

bool PasosInstalacion::avanzar()
{
    if (parado)
        return false;
    if (limite >= 0 && dados >= limite) {
        parado = true;
        return false;
    }
    ++dados;
    return true;
}

bool PasosInstalacion::cortado() { return parado; }

void PasosInstalacion::setCorte(int pasos)
{
    limite = pasos;
    dados = 0;
    parado = false;
}
