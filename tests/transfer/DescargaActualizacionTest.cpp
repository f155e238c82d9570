// Transfers of the file list and of release files, in process, against the
// real HTTP server and, for the faults it cannot make, ServidorDefectuoso.
// Progress goes to a recording AvanceTransferencia: no display.
#include "files/SelloFichero.h"
#include "support/AvanceRegistrado.h"
#include "support/EntornoPruebas.h"
#include "support/ServidorDefectuoso.h"
#include "support/ServidorPruebas.h"
#include "transfer/DescargaActualizacion.h"
#include "transfer/PoliticaReintentos.h"
#include "files/RutasLauncher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <vector>

namespace fs = std::filesystem;
using namespace EntornoPruebas;
using namespace std::chrono_literals;
using Respuesta = ServidorDefectuoso::Respuesta;
using Longitud = ServidorDefectuoso::Longitud;
using Final = ServidorDefectuoso::Final;

namespace {

const char* const nombreXml = "XmlInstalacion.xml";

// GLib reads XDG_CONFIG_HOME once per process, so one scratch configuration
// folder serves every test here; each test empties it.
const std::string& carpetaConfiguracion()
{
    static CarpetaTemporal carpeta;
    static const bool fijada = setenv("XDG_CONFIG_HOME", carpeta.ruta().c_str(), 1) == 0;
    (void)fijada;
    return carpeta.ruta();
}

double segundosDesde(std::chrono::steady_clock::time_point inicio)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

std::string trozoDePrueba(std::size_t tamano)
{
    std::string texto(tamano, '\0');
    for (std::size_t i = 0; i < tamano; ++i)
        texto[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return texto;
}

std::string mayusculas(std::string texto)
{
    for (char& c : texto)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return texto;
}

class DescargaActualizacionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string configuracion = carpetaConfiguracion();
        std::error_code error;
        for (const auto& entrada : fs::directory_iterator(configuracion, error))
            fs::remove_all(entrada.path(), error);
        fs::create_directories(configuracion + "/tarsenviklauncher");
        fs::create_directories(configuracion + "/datosTarsenvik");
        ASSERT_EQ(RutasLauncher::obtenerDireccionConfig(), configuracion + "/tarsenviklauncher")
            << "the settings folder was fixed before the tests could choose it";
        // The pauses between retries, 1 to 8 s, last as many twentieths of a second here.
        PoliticaReintentos::setMilisegundosPorSegundo(unidadMs);
    }

    void TearDown() override
    {
        DescargaActualizacion::setLimiteInactividad(DescargaActualizacion::inactividadPorDefecto);
        PoliticaReintentos::setMilisegundosPorSegundo(1000);
    }

    static constexpr long unidadMs = 50;
    // The pauses before retries 1 to n, in seconds of the tests' clock.
    static double pausas(int n, long primera = 1)
    {
        double total = static_cast<double>(primera);
        for (int i = 1; i < n; ++i)
            total += static_cast<double>(1L << i);
        return n == 0 ? 0 : total * unidadMs / 1000;
    }

    // A folder of the real server's document root, removed with the test.
    struct CarpetaWeb {
        std::string relativa = "descarga-" + std::to_string(getpid());
        std::string ruta = ServidorPruebas::carpetaWww() + "/" + relativa;
        std::string url = ServidorPruebas::urlBase() + "/" + relativa;
        ~CarpetaWeb()
        {
            std::error_code error;
            fs::remove_all(ruta, error);
        }
    };

    CarpetaTemporal scratch;
};

// The real server's 404, at once: a release file leaves an empty file
// behind; the file list leaves the earlier copy as it was.
TEST_F(DescargaActualizacionTest, StatusFrom400FailsAtOnce)
{
    const std::string url = ServidorPruebas::urlBase() + "/no-such-folder";
    struct Caso {
        const char* operacion;
        std::function<bool(DescargaActualizacion&)> descargar;
        std::string fichero;
        std::string antes;  // what the file held before
        std::string despues;
    };
    const std::vector<Caso> casos = {
        {"descargaDatos",
         [&](DescargaActualizacion& d) { return d.descargaDatos(url + "/file.bin", scratch / "file.bin"); },
         scratch / "file.bin", "previous content", ""},
        {"descargaFicheroXml",
         [&](DescargaActualizacion& d) { return d.descargaFicheroXml(url, nombreXml); },
         RutasLauncher::direccionConfig(nombreXml), "<instalacion/>", "<instalacion/>"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.operacion);
        escribirFichero(caso.fichero, caso.antes);
        DescargaActualizacion descarga;
        const auto inicio = std::chrono::steady_clock::now();
        EXPECT_FALSE(caso.descargar(descarga));
        EXPECT_LT(segundosDesde(inicio), pausas(1)) << "a 404 is not retried";
        EXPECT_TRUE(existe(caso.fichero));
        EXPECT_EQ(leerFichero(caso.fichero), caso.despues);
    }
}

// Answers a real server does not give, each through descargaDatos.
TEST_F(DescargaActualizacionTest, UnusualAnswersOfTheServer)
{
    const std::string cuerpo = trozoDePrueba(6000);
    struct Caso {
        const char* nombre;
        Respuesta respuesta;
        bool correcto;
        std::string guardado;  // the file afterwards, when the transfer succeeds
        std::vector<std::string> pedidas;
    };
    auto respuesta = [&](int estado, Longitud longitud, long long anunciada, Final final) {
        Respuesta r;
        r.estado = estado;
        r.cuerpo = cuerpo;
        r.longitud = longitud;
        r.anunciada = anunciada;
        r.final = final;
        r.trozo = 1000;
        return r;
    };
    Respuesta redireccion = respuesta(302, Longitud::Anunciada, -1, Final::Completo);
    redireccion.cuerpo = "<html>moved to /destino</html>";
    redireccion.cabeceras = {{"Location", "/destino"}};
    const std::vector<std::string> una{"/fichero"};
    // Dropped every time: the first attempt and its four retries, each from
    // the first byte (without a declared hash or a validator nothing tells
    // whether the rest would belong to the same file).
    const std::vector<std::string> cinco(5, "/fichero");
    const std::vector<Caso> casos = {
        // A redirect is followed: what the 302 carries is not the file.
        {"redirect", redireccion, true, cuerpo, {"/fichero", "/destino"}},
        {"chunked", respuesta(200, Longitud::Troceada, -1, Final::Completo), true, cuerpo, una},
        {"ended by closing", respuesta(200, Longitud::HastaCierre, -1, Final::Completo), true,
         cuerpo, una},
        // Bytes beyond the announced length are not part of the file.
        {"more than announced", respuesta(200, Longitud::Anunciada, 4000, Final::Completo), true,
         cuerpo.substr(0, 4000), una},
        {"dropped before the announced length",
         respuesta(200, Longitud::Anunciada, 20000, Final::Corte), false, "", cinco},
        {"dropped before the last chunk", respuesta(200, Longitud::Troceada, -1, Final::Corte),
         false, "", cinco},
    };
    ServidorDefectuoso servidor;
    servidor.responder("/destino", respuesta(200, Longitud::Anunciada, -1, Final::Completo));
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        servidor.responder("/fichero", caso.respuesta);
        const std::size_t antes = servidor.rutasPedidas().size();
        DescargaActualizacion descarga;
        const std::string destino = scratch / "fichero";
        EXPECT_EQ(descarga.descargaDatos(servidor.url() + "/fichero", destino), caso.correcto);
        if (caso.correcto) {
            EXPECT_EQ(leerFichero(destino), caso.guardado);
        }
        const std::vector<std::string> pedidas = servidor.rutasPedidas();
        EXPECT_EQ(std::vector<std::string>(pedidas.begin() + static_cast<long>(antes), pedidas.end()),
                  caso.pedidas);
    }
}

// A request that receives nothing for the stall limit, or less than 1 KiB/s
// on average over as long, is abandoned and tried again; one that keeps
// arriving at a fair pace is not, however long it takes. A server that
// only trickles ends the transfer after the retries.
TEST_F(DescargaActualizacionTest, StalledRequestsAreAbandonedAndTriedAgain)
{
    DescargaActualizacion::setLimiteInactividad(1);
    const std::string cuerpo = trozoDePrueba(6000);
    struct Caso {
        const char* nombre;
        std::vector<Respuesta> respuestas;
        bool declarado;  // size and hash declared: a retry asks for the rest
        bool correcto;
        std::vector<std::string> rangos;  // Range header of each request
        double minimo, maximo;            // seconds
    };
    auto entera = [&] {
        Respuesta r;
        r.cuerpo = cuerpo;
        return r;
    };
    auto parcial = [&](Longitud longitud) {
        Respuesta r = entera();
        r.cuerpo = cuerpo.substr(0, 3000);
        r.longitud = longitud;
        r.anunciada = longitud == Longitud::Anunciada ? 6000 : -1;
        r.final = Final::Estancar;
        return r;
    };
    Respuesta muda;
    muda.sinRespuesta = true;
    Respuesta lenta = entera();
    lenta.trozo = 300;
    lenta.pausa = 100ms;  // 3 KB/s, some 2 s in all, never a second below 1 KiB
    Respuesta goteo = entera();
    goteo.trozo = 10;
    goteo.pausa = 100ms;  // 100 bytes a second: every window is too slow
    const double pausa = pausas(1);
    const std::vector<Caso> casos = {
        {"no answer at all, then one", {muda, entera()}, false, true, {"", ""}, 1.0 + pausa, 4.0},
        {"silent after part of the body, then the rest",
         {parcial(Longitud::Anunciada), entera()}, true, true, {"", "bytes=3000-"}, 1.0, 4.0},
        {"silent after some chunks, then the whole file",
         {parcial(Longitud::Troceada), entera()}, false, true, {"", ""}, 1.0, 4.0},
        {"slow but steady", {lenta}, false, true, {""}, 1.5, 4.0},
        {"a trickle, every time", {goteo}, false, false, std::vector<std::string>(5, ""),
         5.0 + pausas(4), 12.0},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        fs::remove(scratch / "fichero");
        ServidorDefectuoso servidor;
        servidor.responder("/fichero", caso.respuestas);
        DescargaActualizacion::Esperado esperado;
        if (caso.declarado) {
            esperado.bytes = static_cast<long long>(cuerpo.size());
            esperado.sha256 = sha256Hex(cuerpo);
        }
        DescargaActualizacion descarga;
        const auto inicio = std::chrono::steady_clock::now();
        EXPECT_EQ(descarga.descargaDatos(servidor.url() + "/fichero", scratch / "fichero", esperado),
                  caso.correcto);
        const double segundos = segundosDesde(inicio);
        EXPECT_GE(segundos, caso.minimo);
        EXPECT_LE(segundos, caso.maximo);
        if (caso.correcto) {
            EXPECT_EQ(leerFichero(scratch / "fichero"), cuerpo);
        }
        std::vector<std::string> rangos;
        for (const auto& peticion : servidor.peticiones())
            rangos.push_back(peticion.rango);
        EXPECT_EQ(rangos, caso.rangos);
    }
}

// The minimum speed is an average over the whole stall window: with a
// window of 3 s, less than 3 KiB in one is too slow however it arrives (a
// steady trickle, or bursts with silences shorter than the window), and a
// little more than 1 KiB/s is fast enough. A window of 1 s could not tell
// this rule from "less than 1 KiB in a window".
TEST_F(DescargaActualizacionTest, TheMinimumSpeedIsAnAverageOverTheWindow)
{
    DescargaActualizacion::setLimiteInactividad(3);
    auto goteo = [](std::size_t trozo, std::chrono::milliseconds pausa, std::size_t piezas) {
        Respuesta r = Respuesta::con(trozoDePrueba(trozo * piezas));
        r.trozo = trozo;
        r.pausa = pausa;
        return r;
    };
    struct Caso {
        const char* nombre;
        Respuesta lenta;  // the first answer; the retry gets the file at once
        bool abandonada;
    };
    const std::vector<Caso> casos = {
        {"1.5 KiB/s for two windows", goteo(154, 100ms, 70), false},
        {"0.75 KiB/s", goteo(77, 100ms, 60), true},
        // Never silent for a window, never 3 KiB in one.
        {"bursts of 1.25 KiB, 2.5 s apart", goteo(1280, 2500ms, 4), true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorDefectuoso servidor;
        servidor.responder("/fichero", {caso.lenta, Respuesta::con(caso.lenta.cuerpo)});
        DescargaActualizacion descarga;
        EXPECT_TRUE(descarga.descargaDatos(servidor.url() + "/fichero", scratch / "fichero"));
        EXPECT_TRUE(leerFichero(scratch / "fichero") == caso.lenta.cuerpo);
        EXPECT_EQ(servidor.rutasPedidas().size(), caso.abandonada ? 2u : 1u)
            << (caso.abandonada ? "not abandoned" : "abandoned");
    }
}

// The file list has no time limit of its own: it follows the stall rule,
// so that a large list on a slow line arrives, and a trickle does not.
TEST_F(DescargaActualizacionTest, FileListFollowsTheStallRule)
{
    DescargaActualizacion::setLimiteInactividad(1);
    struct Caso {
        const char* nombre;
        std::size_t trozo;
        int piezas;
        bool correcto;
        double minimo, maximo;  // seconds
    };
    const std::vector<Caso> casos = {
        // Longer than the 2.5 s a list once had in all.
        {"3 KB/s for 3 s", 300, 30, true, 2.6, 5.0},
        {"100 bytes a second", 10, 100, false, 5.0, 12.0},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorDefectuoso servidor;
        Respuesta goteo;
        goteo.cuerpo = trozoDePrueba(caso.trozo * static_cast<std::size_t>(caso.piezas));
        goteo.trozo = caso.trozo;
        goteo.pausa = 100ms;
        servidor.responder(std::string("/lista/") + nombreXml, goteo);
        escribirFichero(RutasLauncher::direccionConfig(nombreXml), "earlier copy");
        DescargaActualizacion descarga;
        const auto inicio = std::chrono::steady_clock::now();
        EXPECT_EQ(descarga.descargaFicheroXml(servidor.url() + "/lista", nombreXml),
                  caso.correcto);
        const double segundos = segundosDesde(inicio);
        EXPECT_GE(segundos, caso.minimo);
        EXPECT_LE(segundos, caso.maximo);
        EXPECT_EQ(leerFichero(RutasLauncher::direccionConfig(nombreXml)),
                  caso.correcto ? goteo.cuerpo : "earlier copy");
    }
}

// The figures a release file reports: its total is the declared size, else
// the length the server announced, else 0; what is received only grows and
// ends at the total when there is one.
TEST_F(DescargaActualizacionTest, ProgressWithAndWithoutAKnownLength)
{
    struct Caso {
        const char* nombre;
        Longitud longitud;
        long long declarado;  // size the file list declares; negative: none
        long long total;      // the total every report gives
    };
    const std::vector<Caso> casos = {
        {"chunked", Longitud::Troceada, -1, 0},
        {"ended by closing", Longitud::HastaCierre, -1, 0},
        {"announced length", Longitud::Anunciada, -1, 12 * 1024},
        // The file list's size stands in for the length the server does not send.
        {"chunked, size declared", Longitud::Troceada, 12 * 1024, 12 * 1024},
        {"ended by closing, size declared", Longitud::HastaCierre, 12 * 1024, 12 * 1024},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorDefectuoso servidor;
        Respuesta r;
        r.cuerpo = trozoDePrueba(12 * 1024);
        r.trozo = 1024;
        r.pausa = 20ms;
        r.longitud = caso.longitud;
        servidor.responder("/fichero", r);

        DescargaActualizacion descarga;
        AvanceRegistrado avance;
        descarga.setAvance(&avance);
        DescargaActualizacion::Esperado esperado;
        esperado.bytes = caso.declarado;
        ASSERT_TRUE(
            descarga.descargaDatos(servidor.url() + "/fichero", scratch / "fichero", esperado));
        EXPECT_EQ(leerFichero(scratch / "fichero"), r.cuerpo);

        ASSERT_FALSE(avance.inicios.empty());
        EXPECT_EQ(avance.inicios.back(), 0);
        ASSERT_GT(avance.bytes.size(), 1u);
        // Before the answer's headers no length is known yet.
        long long antes = 0;
        for (const AvanceRegistrado::Bytes& b : avance.bytes) {
            EXPECT_TRUE(b.total == caso.total || (b.total == 0 && b.recibidos == 0)) << b.total;
            EXPECT_GE(b.recibidos, antes);
            EXPECT_LE(b.recibidos, static_cast<long long>(r.cuerpo.size()));
            antes = b.recibidos;
        }
        EXPECT_EQ(avance.bytes.back().recibidos, static_cast<long long>(r.cuerpo.size()));
        EXPECT_EQ(avance.bytes.back().total, caso.total);
        EXPECT_EQ(avance.sinCifrasLlamadas, 0);
        EXPECT_TRUE(avance.reintentos.empty());
        EXPECT_EQ(avance.finesReintento, 1) << "the end of the file is told once";
    }
}

// A large release file from the real server: its figures climb to the whole
// file; the file list reports no figures at all.
TEST_F(DescargaActualizacionTest, ProgressOfALargeDownloadFromTheRealServer)
{
    CarpetaWeb web;
    const std::string contenido = trozoDePrueba(21 * 1024 * 1024);
    escribirFichero(web.ruta + "/grande.bin", contenido);
    escribirFichero(web.ruta + "/" + nombreXml, "<instalacion/>");
    const long long tamano = static_cast<long long>(contenido.size());

    DescargaActualizacion descarga;
    AvanceRegistrado avance;
    descarga.setAvance(&avance);
    ASSERT_TRUE(descarga.descargaDatos(web.url + "/grande.bin", scratch / "grande.bin"));
    EXPECT_TRUE(leerFichero(scratch / "grande.bin") == contenido);
    ASSERT_GT(avance.bytes.size(), 2u);
    EXPECT_TRUE(std::is_sorted(avance.bytes.begin(), avance.bytes.end(),
                               [](const auto& a, const auto& b) { return a.recibidos < b.recibidos; }));
    for (const AvanceRegistrado::Bytes& b : avance.bytes)
        EXPECT_TRUE(b.total == tamano || (b.total == 0 && b.recibidos == 0)) << b.total;
    EXPECT_EQ(avance.bytes.back().recibidos, tamano);
    EXPECT_EQ(avance.bytes.back().total, tamano);

    AvanceRegistrado lista;
    descarga.setAvance(&lista);
    ASSERT_TRUE(descarga.descargaFicheroXml(web.url, nombreXml));
    EXPECT_TRUE(lista.bytes.empty());
    EXPECT_TRUE(lista.inicios.empty());
    EXPECT_GT(lista.sinCifrasLlamadas, 0) << "the window stays live while the list comes";
}

// An output file that cannot be created fails the transfer, nothing more.
TEST_F(DescargaActualizacionTest, OutputFileThatCannotBeCreated)
{
    CarpetaWeb web;
    escribirFichero(web.ruta + "/" + nombreXml, "<instalacion/>");
    escribirFichero(web.ruta + "/a.bin", "contenido");
    {
        SCOPED_TRACE("descargaDatos into a missing folder");
        DescargaActualizacion descarga;
        EXPECT_FALSE(descarga.descargaDatos(web.url + "/a.bin", scratch / "missing/a.bin"));
        EXPECT_FALSE(existe(scratch / "missing"));
    }
    {
        SCOPED_TRACE("descargaFicheroXml without the settings folder");
        fs::remove_all(RutasLauncher::obtenerDireccionConfig());
        DescargaActualizacion descarga;
        EXPECT_FALSE(descarga.descargaFicheroXml(web.url, nombreXml));
        EXPECT_FALSE(existe(RutasLauncher::obtenerDireccionConfig()));
    }
}

// Certificates are checked against the system's CAs, or against the bundle
// that SSL_CERT_FILE names; the name in the certificate must match the host.
TEST_F(DescargaActualizacionTest, HttpsRequiresATrustedCertificateForTheHost)
{
    const std::string certificado = scratch / "ca.pem";
    const std::string clave = scratch / "clave.pem";
    ASSERT_TRUE(ServidorDefectuoso::crearCertificado(certificado, clave));
    ServidorDefectuoso servidor(certificado, clave);
    ASSERT_GT(servidor.puerto(), 0);
    Respuesta r;
    r.cuerpo = "<instalacion><fichero nombre=\"a\"/></instalacion>";
    servidor.responder("/rel/a.bin", r);
    servidor.responder(std::string("/rel/") + nombreXml, r);
    const std::string puerto = std::to_string(servidor.puerto());

    struct Caso {
        const char* nombre;
        std::string ca;  // SSL_CERT_FILE; empty leaves the system's CAs
        std::string host;
        bool correcto;
    };
    const std::vector<Caso> casos = {
        {"self-signed, not trusted", "", "127.0.0.1", false},
        {"test CA in SSL_CERT_FILE", certificado, "127.0.0.1", true},
        {"trusted, but for another name", certificado, "localhost", false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        VariableTemporal ca("SSL_CERT_FILE", caso.ca);
        const std::string base = "https://" + caso.host + ":" + puerto + "/rel";
        DescargaActualizacion descarga;
        fs::remove(scratch / "a.bin");
        fs::remove(RutasLauncher::direccionConfig(nombreXml));
        EXPECT_EQ(descarga.descargaDatos(base + "/a.bin", scratch / "a.bin"), caso.correcto);
        EXPECT_EQ(descarga.descargaFicheroXml(base, nombreXml), caso.correcto);
        EXPECT_EQ(leerFichero(scratch / "a.bin"), caso.correcto ? r.cuerpo : "");
        EXPECT_EQ(leerFichero(RutasLauncher::direccionConfig(nombreXml)),
                  caso.correcto ? r.cuerpo : "");
    }
}

// One slash is always put between the base and the name, and the URL is
// printed before the transfer.
TEST_F(DescargaActualizacionTest, FileListUrlIsBaseSlashName)
{
    ServidorDefectuoso servidor;
    Respuesta r;
    r.cuerpo = "<instalacion/>";
    servidor.responder("/win32/7/XmlInstalacion.xml", r);
    servidor.responder("/win32/7//XmlInstalacion.xml", r);
    struct Caso {
        std::string base;
        std::string ruta;
    };
    const std::vector<Caso> casos = {
        {servidor.url() + "/win32/7", "/win32/7/XmlInstalacion.xml"},
        {servidor.url() + "/win32/7/", "/win32/7//XmlInstalacion.xml"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.base);
        const std::size_t antes = servidor.rutasPedidas().size();
        DescargaActualizacion descarga;
        testing::internal::CaptureStdout();
        const bool correcto = descarga.descargaFicheroXml(caso.base, nombreXml);
        const std::string salida = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(correcto);
        EXPECT_EQ(salida, caso.base + "/" + nombreXml + "\n");
        const std::vector<std::string> pedidas = servidor.rutasPedidas();
        ASSERT_EQ(pedidas.size(), antes + 1);
        EXPECT_EQ(pedidas.back(), caso.ruta);
    }
}

// The file list goes into the settings folder, over any earlier copy.
TEST_F(DescargaActualizacionTest, FileListReplacesTheCopyInTheSettingsFolder)
{
    CarpetaWeb web;
    const std::string nuevo = "<instalacion><fichero nombre=\"a.dll\" ruta=\"\"/></instalacion>\n";
    escribirFichero(web.ruta + "/" + nombreXml, nuevo);
    const std::string local = RutasLauncher::direccionConfig(nombreXml);
    escribirFichero(local, std::string(4096, 'v'));

    DescargaActualizacion descarga;
    ASSERT_TRUE(descarga.descargaFicheroXml(web.url, nombreXml));
    EXPECT_EQ(leerFichero(local), nuevo);
    EXPECT_EQ(listarFicheros(RutasLauncher::obtenerDireccionCache()),
              std::vector<std::string>{});
}

// A release file is checked against the size and hash its list declares
// while it arrives: more bytes than declared are abandoned at once and never
// reach the disk; fewer, or other bytes, fail at the end.
TEST_F(DescargaActualizacionTest, DeclaredSizeAndHashAreCheckedWhileStreaming)
{
    // A stall after the body is cut by the size check, long before this.
    DescargaActualizacion::setLimiteInactividad(20);
    const std::string cuerpo = trozoDePrueba(20000);
    const long long tamano = static_cast<long long>(cuerpo.size());
    const std::string hash = sha256Hex(cuerpo);
    std::string alterado = cuerpo;
    alterado[12345] ^= 0x01;
    const std::string enorme = trozoDePrueba(8 * 1024 * 1024);

    struct Caso {
        const char* nombre;
        Respuesta respuesta;
        DescargaActualizacion::Esperado esperado;
        bool correcto;
        bool pedido;  // the server was asked at all
    };
    auto respuesta = [](const std::string& datos, Longitud longitud, Final final = Final::Completo,
                        long long anunciada = -1) {
        Respuesta r;
        r.cuerpo = datos;
        r.longitud = longitud;
        r.final = final;
        r.anunciada = anunciada;
        // (An empty body through the server's piecewise path never ends.)
        r.trozo = datos.empty() ? 0 : 4096;
        return r;
    };
    auto esperado = [](long long bytes, const std::string& sha256) {
        DescargaActualizacion::Esperado e;
        e.bytes = bytes;
        e.sha256 = sha256;
        return e;
    };
    const std::vector<Caso> casos = {
        {"size and hash as declared", respuesta(cuerpo, Longitud::Anunciada),
         esperado(tamano, hash), true, true},
        {"hash in capitals, chunked", respuesta(cuerpo, Longitud::Troceada),
         esperado(tamano, mayusculas(hash)), true, true},
        {"hash only, no length", respuesta(cuerpo, Longitud::HastaCierre), esperado(-1, hash), true,
         true},
        {"size only", respuesta(alterado, Longitud::Anunciada), esperado(tamano, ""), true, true},
        {"nothing declared", respuesta(alterado, Longitud::Anunciada), esperado(-1, ""), true, true},
        {"an empty file", respuesta("", Longitud::Anunciada), esperado(0, sha256Hex("")), true,
         true},
        {"one bit changed", respuesta(alterado, Longitud::Anunciada), esperado(tamano, hash), false,
         true},
        {"one bit changed, size not declared", respuesta(alterado, Longitud::Troceada),
         esperado(-1, hash), false, true},
        {"one byte short", respuesta(cuerpo.substr(1), Longitud::Anunciada),
         esperado(tamano, ""), false, true},
        {"one byte more", respuesta(cuerpo + "x", Longitud::Anunciada), esperado(tamano, ""), false,
         true},
        {"a length announced beyond the declared size",
         respuesta(enorme, Longitud::Anunciada, Final::Estancar,
                   static_cast<long long>(enorme.size()) * 4),
         esperado(tamano, hash), false, true},
        {"no length, more than declared, then silence",
         respuesta(enorme, Longitud::HastaCierre, Final::Estancar), esperado(tamano, hash), false,
         true},
        {"chunked, more than declared, then silence",
         respuesta(enorme, Longitud::Troceada, Final::Estancar), esperado(tamano, ""), false, true},
        {"a declared hash that is not one", respuesta(cuerpo, Longitud::Anunciada),
         esperado(tamano, hash.substr(2) + "zz"), false, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorDefectuoso servidor;
        servidor.responder("/fichero", caso.respuesta);
        const std::string destino = scratch / "fichero";
        escribirFichero(destino, "previous content");
        DescargaActualizacion descarga;
        const auto inicio = std::chrono::steady_clock::now();
        SelloFichero sello;
        EXPECT_EQ(descarga.descargaDatos(servidor.url() + "/fichero", destino, caso.esperado,
                                         &sello),
                  caso.correcto);
        EXPECT_LT(segundosDesde(inicio), 5.0);
        EXPECT_EQ(servidor.rutasPedidas().size(), caso.pedido ? 1u : 0u);
        // Only a file whose hash was checked is sealed, as it now stands.
        const bool sellado = caso.correcto && !caso.esperado.sha256.empty();
        EXPECT_TRUE(sellado ? sello == SelloFichero::deRuta(destino) : !sello.valido());
        if (caso.correcto) {
            EXPECT_EQ(leerFichero(destino), caso.respuesta.cuerpo);
        } else if (caso.esperado.bytes >= 0 && caso.pedido) {
            std::error_code error;
            EXPECT_LE(static_cast<long long>(fs::file_size(destino, error)), caso.esperado.bytes);
        }
    }
}

// The file list and its signature have no declared size: a server that sends
// more than limiteXmlBytes is cut off there, within the time limit.
TEST_F(DescargaActualizacionTest, FileListLargerThanTheLimitIsAbandoned)
{
    const std::size_t limite = static_cast<std::size_t>(DescargaActualizacion::limiteXmlBytes);
    struct Caso {
        const char* nombre;
        std::size_t tamano;
        bool correcto;
    };
    const std::vector<Caso> casos = {
        {"at the limit", limite, true},
        {"beyond the limit", limite + 64 * 1024, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorDefectuoso servidor;
        Respuesta r;
        r.cuerpo = trozoDePrueba(caso.tamano);
        r.longitud = Longitud::HastaCierre;
        r.trozo = 64 * 1024;
        servidor.responder("/rel/XmlInstalacion.xml.sig", r);
        DescargaActualizacion descarga;
        const auto inicio = std::chrono::steady_clock::now();
        EXPECT_EQ(descarga.descargaFicheroXml(servidor.url() + "/rel", "XmlInstalacion.xml.sig"),
                  caso.correcto);
        EXPECT_LT(segundosDesde(inicio), 2.4);
        const std::string guardado =
            leerFichero(RutasLauncher::direccionConfig("XmlInstalacion.xml.sig"));
        EXPECT_LE(guardado.size(), limite);
        if (caso.correcto) {
            EXPECT_TRUE(guardado == r.cuerpo);
        }
    }
}

// Which failures are tried again, how often, and after which pause: 1, 2,
// 4, 8 s, or what a Retry-After of at most 30 s asks for.
TEST_F(DescargaActualizacionTest, TransientFailuresAreRetriedPermanentOnesAreNot)
{
    const std::string cuerpo = trozoDePrueba(5000);
    auto bien = [&] {
        Respuesta r;
        r.cuerpo = cuerpo;
        return r;
    };
    auto estado = [](int codigo, const std::string& retryAfter = std::string()) {
        Respuesta r;
        r.estado = codigo;
        r.cuerpo = "status " + std::to_string(codigo) + "\n";
        if (!retryAfter.empty())
            r.cabeceras = {{"Retry-After", retryAfter}};
        return r;
    };
    // An HTTP date that many seconds from now.
    auto dentroDe = [](int segundos) {
        char texto[64];
        const time_t cuando = time(nullptr) + segundos;
        tm utc{};
        gmtime_r(&cuando, &utc);
        strftime(texto, sizeof texto, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        return std::string(texto);
    };
    struct Caso {
        const char* nombre;
        std::vector<Respuesta> respuestas;
        bool correcto;
        int peticiones;
        double espera;  // seconds of pauses the transfer must have taken, at least
        int fecha = -1;  // the first answer's Retry-After: a date this many seconds on
    };
    const double unidad = unidadMs / 1000.0;
    const std::vector<Caso> casos = {
        {"503, then 502, then the file", {estado(503), estado(502), bien()}, true, 3, pausas(2)},
        {"408, 429, 500, 504, then the file",
         {estado(408), estado(429), estado(500), estado(504), bien()}, true, 5, pausas(4)},
        {"503 five times", {estado(503)}, false, 5, pausas(4)},
        {"503 asking for 5 s", {estado(503, "5"), bien()}, true, 2, 5 * unidad},
        // (A date has whole seconds: 3 or 4 of them are left when it is read.)
        {"503 asking for 4 s by date", {estado(503), bien()}, true, 2, 3 * unidad, 4},
        {"503 asking for 0 s", {estado(503, "0"), bien()}, true, 2, 0},
        {"503 asking for 31 s: the usual pause", {estado(503, "31"), bien()}, true, 2, unidad},
        {"404", {estado(404)}, false, 1, 0},
        {"403", {estado(403)}, false, 1, 0},
        {"401", {estado(401)}, false, 1, 0},
        {"410", {estado(410)}, false, 1, 0},
        {"400", {estado(400)}, false, 1, 0},
        {"501", {estado(501)}, false, 1, 0},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorDefectuoso servidor;
        std::vector<Respuesta> respuestas = caso.respuestas;
        if (caso.fecha >= 0)
            respuestas[0].cabeceras = {{"Retry-After", dentroDe(caso.fecha)}};
        servidor.responder("/fichero", respuestas);
        DescargaActualizacion descarga;
        const auto inicio = std::chrono::steady_clock::now();
        EXPECT_EQ(descarga.descargaDatos(servidor.url() + "/fichero", scratch / "fichero"),
                  caso.correcto);
        const double segundos = segundosDesde(inicio);
        EXPECT_EQ(static_cast<int>(servidor.rutasPedidas().size()), caso.peticiones);
        EXPECT_GE(segundos, caso.espera);
        // Never the pause of a long Retry-After, nor one more retry.
        EXPECT_LT(segundos, caso.espera + pausas(1) + 1.0);
        EXPECT_EQ(leerFichero(scratch / "fichero"), caso.correcto ? cuerpo : "");
    }

    // Nobody listening: refused each time, then given up.
    const int puerto = [] {
        ServidorDefectuoso libre;
        return libre.puerto();
    }();
    DescargaActualizacion descarga;
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(descarga.descargaDatos("http://127.0.0.1:" + std::to_string(puerto) + "/fichero",
                                        scratch / "fichero"));
    EXPECT_GE(segundosDesde(inicio), pausas(4));
}

// A retry asks for the rest (Range: bytes=N-) and continues the running
// hash; whatever the server makes of that, only the declared file is taken.
TEST_F(DescargaActualizacionTest, RetriesContinueFromTheBytesReceived)
{
    const std::string cuerpo = trozoDePrueba(300 * 1024);
    const std::string otro = trozoDePrueba(300 * 1024 + 7).substr(7);
    const long long tamano = static_cast<long long>(cuerpo.size());
    const std::string tercio = std::to_string(cuerpo.size() / 3);
    auto respuesta = [](const std::string& datos) {
        Respuesta r;
        r.cuerpo = datos;
        return r;
    };
    auto cortada = [&](std::size_t tras) {
        Respuesta r = respuesta(cuerpo);
        r.corte = static_cast<long long>(tras);
        return r;
    };
    // Reset (SO_LINGER 0), where a clean close would be read as a short body.
    auto reiniciada = [&](std::size_t tras) {
        Respuesta r = cortada(tras);
        r.final = Final::Reinicio;
        return r;
    };
    Respuesta sinRangos = respuesta(cuerpo);
    sinRangos.rangos = false;
    Respuesta comprimida = respuesta(gzip(cuerpo.substr(cuerpo.size() / 3)));
    comprimida.estado = 206;
    comprimida.rangos = false;
    comprimida.cabeceras = {{"Content-Encoding", "gzip"},
                            {"Content-Range", "bytes " + tercio + "-" + std::to_string(tamano - 1)
                                                  + "/" + std::to_string(tamano)}};
    struct Caso {
        const char* nombre;
        std::vector<Respuesta> respuestas;
        std::string antes;  // the part at the output path, continued when declared
        std::vector<std::string> rangos;
        double servidos;  // bytes served for it at most, in files
    };
    const std::vector<Caso> casos = {
        {"cut at a third", {cortada(cuerpo.size() / 3), respuesta(cuerpo)}, "",
         {"", "bytes=" + tercio + "-"}, 1.05},
        {"cut twice", {cortada(1000), cortada(100 * 1024), respuesta(cuerpo)}, "",
         {"", "bytes=1000-", "bytes=103400-"}, 1.05},
        {"reset at a third", {reiniciada(cuerpo.size() / 3), respuesta(cuerpo)}, "",
         {"", "bytes=" + tercio + "-"}, 1.05},
        {"a 200 to the range: the file again from its start",
         {cortada(cuerpo.size() / 3), sinRangos}, "", {"", "bytes=" + tercio + "-"}, 1.4},
        {"a compressed range: from the start, plain",
         {cortada(cuerpo.size() / 3), comprimida, respuesta(cuerpo)}, "",
         {"", "bytes=" + tercio + "-", ""}, 2.1},
        {"a part from before", {respuesta(cuerpo)}, cuerpo.substr(0, 5000), {"bytes=5000-"}, 1.0},
        {"a whole file from before: no request", {respuesta(cuerpo)}, cuerpo, {}, 0},
        {"a part of another file: again from the first byte", {respuesta(cuerpo)},
         otro.substr(0, 5000), {"bytes=5000-", ""}, 2.0},
        {"a whole other file from before: fetched from the first byte", {respuesta(cuerpo)}, otro,
         {""}, 1.0},
        {"a part longer than the file: from the first byte", {respuesta(cuerpo)}, cuerpo + "x",
         {""}, 1.0},
        // The server's file is shorter than the part: 416, then all of it.
        {"a range past the server's end", {respuesta(cuerpo.substr(0, 1000)), respuesta(cuerpo)},
         cuerpo.substr(0, 5000), {"bytes=5000-", ""}, 1.01},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        fs::remove(scratch / "fichero");
        ServidorDefectuoso servidor;
        servidor.responder("/fichero", caso.respuestas);
        const std::string destino = scratch / "fichero";
        escribirFichero(destino, caso.antes);
        DescargaActualizacion::Esperado esperado;
        esperado.bytes = tamano;
        esperado.sha256 = sha256Hex(cuerpo);
        esperado.continuar = true;
        DescargaActualizacion descarga;
        EXPECT_TRUE(descarga.descargaDatos(servidor.url() + "/fichero", destino, esperado));
        EXPECT_TRUE(leerFichero(destino) == cuerpo);
        std::vector<std::string> rangos;
        for (const auto& peticion : servidor.peticiones())
            rangos.push_back(peticion.rango);
        EXPECT_EQ(rangos, caso.rangos);
        EXPECT_LE(static_cast<double>(servidor.bytesServidos("/fichero")), caso.servidos * tamano);
    }
}

// A 206 is the rest of the file only when its Content-Range starts where
// the file stopped. One that starts before or after would join pieces that
// do not meet: a release file, and the file list (which has no hash to tell),
// are fetched again from their first byte and come out exactly right.
TEST_F(DescargaActualizacionTest, ARangeThatStartsElsewhereIsFetchedAgainWhole)
{
    const std::string datos = trozoDePrueba(60 * 1024);
    const std::string lista = "<instalacion>" + trozoDePrueba(60 * 1024 + 3).substr(3) + "</instalacion>";
    const std::size_t corte = 20 * 1024;
    struct Caso {
        const char* nombre;
        bool esLista;
        std::size_t comienzo;  // of the 206 that answers "bytes=<corte>-"
    };
    const std::vector<Caso> casos = {
        {"a release file, a range from before the cut", false, corte - 1000},
        {"a release file, a range from after the cut", false, corte + 1000},
        {"the file list, a range from before the cut", true, corte - 1000},
        {"the file list, a range from after the cut", true, corte + 1000},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const std::string& cuerpo = caso.esLista ? lista : datos;
        const std::string ruta = std::string("/rel/") + (caso.esLista ? nombreXml : "fichero.bin");
        // The list's retry asks for the rest only with a validator to send back.
        Respuesta entera = Respuesta::con(cuerpo);
        entera.cabeceras = {{"ETag", "\"v1\""}};
        Respuesta cortada = entera;
        cortada.corte = static_cast<long long>(corte);
        Respuesta desplazada = entera;
        desplazada.estado = 206;
        desplazada.rangos = false;
        desplazada.cuerpo = cuerpo.substr(caso.comienzo);
        desplazada.cabeceras.emplace_back("Content-Range", "bytes " + std::to_string(caso.comienzo)
                                                               + "-" + std::to_string(cuerpo.size() - 1)
                                                               + "/" + std::to_string(cuerpo.size()));
        ServidorDefectuoso servidor;
        servidor.responder(ruta, {cortada, desplazada, entera});
        DescargaActualizacion descarga;
        std::string destino = scratch / "fichero.bin";
        if (caso.esLista) {
            destino = RutasLauncher::direccionConfig(nombreXml);
            escribirFichero(destino, "earlier copy");
            EXPECT_TRUE(descarga.descargaFicheroXml(servidor.url() + "/rel", nombreXml));
        } else {
            DescargaActualizacion::Esperado esperado;
            esperado.bytes = static_cast<long long>(cuerpo.size());
            esperado.sha256 = sha256Hex(cuerpo);
            EXPECT_TRUE(descarga.descargaDatos(servidor.url() + ruta, destino, esperado));
        }
        EXPECT_TRUE(leerFichero(destino) == cuerpo);
        std::vector<std::string> rangos;
        for (const auto& peticion : servidor.peticiones())
            rangos.push_back(peticion.rango);
        EXPECT_EQ(rangos, (std::vector<std::string>{"", "bytes=" + std::to_string(corte) + "-", ""}));
    }
}

// Without a declared hash, the rest is asked for only of the very file that
// began: with its validator (If-Range), or else the file comes again whole.
TEST_F(DescargaActualizacionTest, WithoutAHashTheRestIsAskedForOnlyWithAValidator)
{
    const std::string lista = "<instalacion>" + std::string(20000, ' ') + "</instalacion>";
    struct Caso {
        const char* nombre;
        std::vector<std::pair<std::string, std::string>> cabeceras;
        std::string rango;
        std::string siRango;
    };
    const std::vector<Caso> casos = {
        {"an entity tag", {{"ETag", "\"v1\""}}, "bytes=5000-", "\"v1\""},
        {"a weak tag and a date",
         {{"ETag", "W/\"v1\""}, {"Last-Modified", "Tue, 01 Jul 2025 10:00:00 GMT"}}, "bytes=5000-",
         "Tue, 01 Jul 2025 10:00:00 GMT"},
        {"none", {}, "", ""},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorDefectuoso servidor;
        Respuesta r;
        r.cuerpo = lista;
        r.cabeceras = caso.cabeceras;
        Respuesta cortada = r;
        cortada.corte = 5000;
        servidor.responder(std::string("/rel/") + nombreXml, {cortada, r});
        DescargaActualizacion descarga;
        ASSERT_TRUE(descarga.descargaFicheroXml(servidor.url() + "/rel", nombreXml));
        EXPECT_EQ(leerFichero(RutasLauncher::direccionConfig(nombreXml)), lista);
        const auto peticiones = servidor.peticiones();
        ASSERT_EQ(peticiones.size(), 2u);
        EXPECT_EQ(peticiones[1].rango, caso.rango);
        EXPECT_EQ(peticiones[1].siRango, caso.siRango);
    }
}

// Up to five redirects, to http or https; never from https to http, never
// to anything else.
TEST_F(DescargaActualizacionTest, RedirectsAreFollowedWithinBounds)
{
    const std::string cuerpo = trozoDePrueba(3000);
    const std::string certificado = scratch / "ca.pem";
    const std::string clave = scratch / "clave.pem";
    ASSERT_TRUE(ServidorDefectuoso::crearCertificado(certificado, clave));
    const VariableTemporal ca("SSL_CERT_FILE", certificado);
    ServidorDefectuoso http;
    ServidorDefectuoso https(certificado, clave);
    ASSERT_GT(https.puerto(), 0);
    auto redireccion = [](const std::string& destino, int estado = 302) {
        Respuesta r;
        r.estado = estado;
        r.cabeceras = {{"Location", destino}};
        return r;
    };
    Respuesta fichero;
    fichero.cuerpo = cuerpo;
    for (ServidorDefectuoso* servidor : {&http, &https}) {
        servidor->responder("/fichero", fichero);
        // A chain /r1 -> /r2 -> ... -> /r6 -> /fichero, with every kind of redirect.
        const int estados[] = {301, 302, 303, 307, 308, 302};
        for (int i = 1; i <= 6; ++i)
            servidor->responder("/r" + std::to_string(i),
                                redireccion(i == 6 ? "/fichero" : "/r" + std::to_string(i + 1),
                                            estados[i - 1]));
    }
    http.responder("/a-https", redireccion(https.url() + "/fichero"));
    https.responder("/a-http", redireccion(http.url() + "/fichero"));
    http.responder("/a-file", redireccion("file:///etc/passwd"));
    struct Caso {
        const char* nombre;
        std::string url;
        bool correcto;
    };
    const std::vector<Caso> casos = {
        {"two", http.url() + "/r5", true},
        {"five", http.url() + "/r2", true},
        {"six", http.url() + "/r1", false},
        {"two over https", https.url() + "/r5", true},
        {"http to https", http.url() + "/a-https", true},
        {"https to http", https.url() + "/a-http", false},
        {"to a local file", http.url() + "/a-file", false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const std::size_t antes = http.rutasPedidas().size() + https.rutasPedidas().size();
        DescargaActualizacion descarga;
        EXPECT_EQ(descarga.descargaDatos(caso.url, scratch / "fichero"), caso.correcto);
        EXPECT_EQ(leerFichero(scratch / "fichero"), caso.correcto ? cuerpo : "");
        // A refused redirect is refused for good: no retries.
        const std::size_t pedidas = http.rutasPedidas().size() + https.rutasPedidas().size() - antes;
        EXPECT_LE(pedidas, 6u);
    }
}

// Compressed answers are decoded: sizes and hashes are of the file itself.
TEST_F(DescargaActualizacionTest, CompressedAnswersAreDecoded)
{
    const std::string cuerpo = trozoDePrueba(64 * 1024);
    ServidorDefectuoso servidor;
    Respuesta r;
    r.cuerpo = gzip(cuerpo);
    ASSERT_FALSE(r.cuerpo.empty());
    ASSERT_LT(r.cuerpo.size(), cuerpo.size());
    r.cabeceras = {{"Content-Encoding", "gzip"}};
    servidor.responder("/fichero", r);
    DescargaActualizacion::Esperado esperado;
    esperado.bytes = static_cast<long long>(cuerpo.size());
    esperado.sha256 = sha256Hex(cuerpo);
    DescargaActualizacion descarga;
    ASSERT_TRUE(descarga.descargaDatos(servidor.url() + "/fichero", scratch / "fichero", esperado));
    EXPECT_TRUE(leerFichero(scratch / "fichero") == cuerpo);
    const auto peticiones = servidor.peticiones();
    ASSERT_EQ(peticiones.size(), 1u);
    EXPECT_NE(peticiones[0].codificaciones.find("gzip"), std::string::npos);
}

// A name is one path segment of its URL, whatever it holds; the server sees
// the name itself.
TEST_F(DescargaActualizacionTest, NamesBecomeOnePercentEncodedSegment)
{
    struct Caso {
        std::string nombre;
        std::string segmento;
    };
    const std::vector<Caso> casos = {
        {"Map Pack 1.pak", "Map%20Pack%201.pak"},
        {"mapa_\xc3\xb1" "and\xc3\xba.dat", "mapa_%C3%B1and%C3%BA.dat"},
        {"score#1.txt", "score%231.txt"},
        {"100%.txt", "100%25.txt"},
        {"why?.txt", "why%3F.txt"},
        {"a+b.txt", "a%2Bb.txt"},
        {"plain-name_1.2~x", "plain-name_1.2~x"},
        {"..", ".."},
    };
    ServidorDefectuoso servidor;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        EXPECT_EQ(DescargaActualizacion::urlFichero("http://h/w/7", caso.nombre),
                  "http://h/w/7/" + caso.segmento);
        if (caso.nombre == "..")
            continue;
        Respuesta r;
        r.cuerpo = "content of " + caso.nombre;
        servidor.responder("/rel/" + caso.nombre, r);
        DescargaActualizacion descarga;
        ASSERT_TRUE(descarga.descargaDatos(
            DescargaActualizacion::urlFichero(servidor.url() + "/rel", caso.nombre),
            scratch / "fichero"));
        EXPECT_EQ(leerFichero(scratch / "fichero"), r.cuerpo);
        EXPECT_EQ(servidor.rutasPedidas().back(), "/rel/" + caso.nombre);
    }
}

// While a retry is due its number and pause are told, the pause counted
// down second by second; once the file is in, no retry is due.
TEST_F(DescargaActualizacionTest, RetriesAndTheirPausesAreReported)
{
    // Seconds long enough to see the count go down.
    PoliticaReintentos::setMilisegundosPorSegundo(300);
    ServidorDefectuoso servidor;
    Respuesta falla;
    falla.estado = 503;
    Respuesta bien;
    bien.cuerpo = trozoDePrueba(2000);
    servidor.responder("/fichero", {falla, falla, bien});

    DescargaActualizacion descarga;
    AvanceRegistrado avance;
    descarga.setAvance(&avance);
    ASSERT_TRUE(descarga.descargaDatos(servidor.url() + "/fichero", scratch / "fichero"));
    EXPECT_EQ(avance.reintentos, (std::vector<std::string>{"Retry 1 of 4|1", "Retry 1 of 4|0",
                                                           "Retry 2 of 4|2", "Retry 2 of 4|1",
                                                           "Retry 2 of 4|0"}));
    EXPECT_GT(avance.pasosPausa, 2) << "the pauses are told step by step";
    EXPECT_EQ(avance.finesReintento, 1);
}

// Asked to stop, a transfer ends where it is: before its first request,
// in the middle of a file, in a pause before a retry. Nothing is tried
// again, and what arrived of the file stays for a later update.
TEST_F(DescargaActualizacionTest, AStopEndsTheTransferWhereverItIs)
{
    PoliticaReintentos::setMilisegundosPorSegundo(300);
    const std::string cuerpo = trozoDePrueba(64 * 1024);
    Respuesta lenta;
    lenta.cuerpo = cuerpo;
    lenta.trozo = 1024;
    lenta.pausa = 20ms;
    Respuesta falla;
    falla.estado = 503;
    struct Caso {
        const char* nombre;
        std::vector<Respuesta> respuestas;
        bool ya;
        long long trasBytes;
        int enPausa;
        std::size_t pedidas;  // requests the server saw
    };
    const std::vector<Caso> casos = {
        {"before the first request", {lenta}, true, -1, -1, 0},
        {"in the middle of a file", {lenta}, false, 4096, -1, 1},
        // Retry 1 waits 1 s, some 15 steps of 20 ms here: it stops at the third.
        {"in a pause before a retry", {falla, lenta}, false, -1, 3, 1},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        fs::remove(scratch / "fichero");
        ServidorDefectuoso servidor;
        servidor.responder("/fichero", caso.respuestas);
        DescargaActualizacion descarga;
        AvanceRegistrado avance;
        avance.detenerYa = caso.ya;
        avance.detenerTrasBytes = caso.trasBytes;
        avance.detenerEnPausa = caso.enPausa;
        descarga.setAvance(&avance);
        DescargaActualizacion::Esperado esperado;
        esperado.bytes = static_cast<long long>(cuerpo.size());
        esperado.sha256 = sha256Hex(cuerpo);

        EXPECT_FALSE(descarga.descargaDatos(servidor.url() + "/fichero", scratch / "fichero", esperado));
        EXPECT_EQ(servidor.rutasPedidas().size(), caso.pedidas);
        const std::string guardado = leerFichero(scratch / "fichero");
        EXPECT_LT(guardado.size(), cuerpo.size());
        EXPECT_EQ(guardado, cuerpo.substr(0, guardado.size()));
        if (caso.trasBytes >= 0) {
            EXPECT_GE(guardado.size(), static_cast<std::size_t>(caso.trasBytes));
        }
        if (caso.enPausa > 0) {
            EXPECT_EQ(avance.pasosPausa, caso.enPausa) << "the pause ends at once";
            EXPECT_EQ(avance.reintentos, std::vector<std::string>{"Retry 1 of 4|1"});
        }
        EXPECT_EQ(avance.finesReintento, caso.ya ? 0 : 1);
        // Every later transfer fails before it asks the server.
        EXPECT_FALSE(descarga.descargaFicheroXml(servidor.url(), nombreXml));
        EXPECT_EQ(servidor.rutasPedidas().size(), caso.pedidas);
    }
}

} // namespace
