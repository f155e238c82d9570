/*
 * Keeps the launcher's settings record and moves it to and from a fixed 156-byte image: four bytes
 * of release number, least significant first, then the address field. The constructor makes the
 * settings and cache folders, then reads the file. When the file cannot be read it sets release 2
 * and the default address and writes them at once. Writes go through FicheroEntero::escribir.
 * Reads accept a short file and keep the record's own values for the bytes it lacks.
 */
#include "files/ConfigLauncher.h"

#include "files/FicheroEntero.h"
#include "files/RutasLauncher.h"

#include <ConfiguracionCompilacion.h>
#include <giomm/file.h>
#include <glib/gstdio.h>
#include <glibmm/fileutils.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

ConfigLauncher::ConfigLauncher()
    : version(0), direccion{}
{
    creaDirectorio(RutasLauncher::obtenerDireccionConfig());
    creaDirectorio(RutasLauncher::obtenerDireccionCache());
    const std::string ruta = RutasLauncher::direccionConfig(nombreFichero);
    if (!leerFichConfig(ruta, *this)) {
        version = 2;
        std::memset(direccion, 0, sizeof direccion);
        const std::string porDefecto = direccionPorDefecto();
        // The field is zero-filled first and the copy leaves room for a terminator, so a default
        // address longer than 151 bytes is cut at 151.
        std::memcpy(direccion, porDefecto.data(),
                    std::min(porDefecto.size(), sizeof direccion - 1));
        escribFichConfig(ruta, *this);
    }
}

ConfigLauncher::~ConfigLauncher() = default;

int ConfigLauncher::getVersion() const { return version; }

void ConfigLauncher::setVersion(int nueva) { version = nueva; }

std::string ConfigLauncher::getDireccion() const
{
    // strnlen keeps the length within the field even when it holds no NUL.
    return std::string(direccion, strnlen(direccion, sizeof direccion));
}

std::string ConfigLauncher::direccionPorDefecto()
{
    return std::string("http://") + ConfiguracionCompilacion::servidorActualizaciones
           + ":8080/dbMorvane4/updateTarsenvik";
}

bool ConfigLauncher::escribFichConfig(std::string ruta, ConfigLauncher& registro)
{
    unsigned char imagen[tamFichero] = {};
    const std::uint32_t numero = static_cast<std::uint32_t>(registro.version);
    // Byte b holds bits 8b to 8b+7: release 305062, which is 0x0004A7A6, is stored as A6 A7 04 00.
    for (int b = 0; b < 4; ++b)
        imagen[b] = static_cast<unsigned char>(numero >> (8 * b));
    std::memcpy(imagen + 4, registro.direccion, tamDireccion);

    // A crash mid-write must never leave a short settings file behind.
    return FicheroEntero::escribir(
        ruta, std::string(reinterpret_cast<const char*>(imagen), sizeof imagen));
}

bool ConfigLauncher::leerFichConfig(std::string ruta, ConfigLauncher& registro)
{
    // A folder in the file's place counts as no file, so the constructor falls back to the
    // defaults.
    if (Glib::file_test(ruta, Glib::FILE_TEST_IS_DIR))
        return false;
    std::ifstream fichero(ruta, std::ios_base::in | std::ios_base::binary);
    if (!fichero)
        return false;
    unsigned char imagen[tamFichero] = {};
    fichero.read(reinterpret_cast<char*>(imagen), sizeof imagen);
    const std::size_t leidos = static_cast<std::size_t>(fichero.gcount());

    // The bytes present replace the record's leading bytes; the rest keep their values.
    std::uint32_t numero = static_cast<std::uint32_t>(registro.version);
    // Each byte read clears and replaces only its own byte of the number: a stored 305062 with
    // just the two bytes 01 02 read gives 0x00040201.
    for (std::size_t b = 0; b < 4 && b < leidos; ++b) {
        numero &= ~(0xffu << (8 * b));
        numero |= static_cast<std::uint32_t>(imagen[b]) << (8 * b);
    }
    registro.version = static_cast<std::int32_t>(numero);
    // Only the address bytes actually read are copied, at most 152, since the buffer holds 156.
    if (leidos > 4)
        std::memcpy(registro.direccion, imagen + 4, leidos - 4);
    // A damaged file may hold no terminator in the field.
    registro.direccion[tamDireccion - 1] = '\0';
    // Any file that opens counts as loaded, even an empty one: in the constructor that leaves
    // release 0 and an empty address, with no defaults written.
    return true;
}

void ConfigLauncher::creaDirectorio(std::string ruta)
{
    // A regular file where the folder should be is removed first, so that the folder can be made
    // in its place.
    if (Glib::file_test(ruta, Glib::FILE_TEST_IS_DIR))
        return;
    if (Glib::file_test(ruta, Glib::FILE_TEST_IS_REGULAR)) {
        try {
            Gio::File::create_for_path(ruta)->remove();
        } catch (const Glib::Error&) {
            std::cout << "Error while deleting the file" << std::endl;
        }
    }
    // A new account may have no configuration folder yet: without its
    // parents, a skipped release would come back at every start. Private to
    // the user, as configuration folders are.
    if (g_mkdir_with_parents(ruta.c_str(), 0700) != 0)
        std::cout << "Error while creating the folder" << std::endl;
}
