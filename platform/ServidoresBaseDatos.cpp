#include "platform/ServidoresBaseDatos.h"

#include "ConfiguracionCompilacion.h"

// As for the release key: the list lives in this unit alone, outside the
// launcher's library, so that one library links into launchers that ask
// other hosts. A build compiles this unit again with TARSENVIK_SERVIDORES_BD
// defined, and the object put first on the link line wins.
#ifndef TARSENVIK_SERVIDORES_BD
#define TARSENVIK_SERVIDORES_BD ConfiguracionCompilacion::servidoresBaseDatos
#endif

const char* ServidoresBaseDatos::lista()
{
    return TARSENVIK_SERVIDORES_BD;
}
