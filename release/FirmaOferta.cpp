#include "release/FirmaOferta.h"

#include "release/FirmaLista.h"

namespace {

// Names what the bytes are, so that a signature made for anything else (a
// file list, a later format) never passes as an offer's.
const char* const cabecera = "tarsenvik-offer-v1\n";

} // namespace

std::string FirmaOferta::textoFirmado(int version, const std::string& plataforma,
                                      const std::string& base, const std::string& notas)
{
    return cabecera + std::to_string(version) + "\n" + plataforma + "\n" + base + "\n" + notas;
}

bool FirmaOferta::firmable(const std::string& plataforma, const std::string& base)
{
    return plataforma.find('\n') == std::string::npos && base.find('\n') == std::string::npos;
}

bool FirmaOferta::verificar(int version, const std::string& plataforma, const std::string& base,
                            const std::string& notas, const std::string& firma,
                            const std::string& clave)
{
    return firmable(plataforma, base)
           && FirmaLista::verificar(textoFirmado(version, plataforma, base, notas), firma, clave);
}
