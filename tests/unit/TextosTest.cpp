/*
 * Unit tests for the text helpers of the window and for DireccionWeb. They cover how converString
 * writes doubles and ints, and that it stays unchanged under a different global locale. They cover
 * how textoValido replaces each invalid UTF-8 byte, and how textoAcotado cuts long notes at a
 * character start and reports the bytes left out. DireccionWeb is checked for masking the password
 * in an address and percent-encoding its control bytes for display.
 */
#include "ui/TextosVentana.h"

#include "transfer/DireccionWeb.h"

#include <gtest/gtest.h>

#include <climits>
#include <locale>
#include <sstream>
#include <string>

namespace {

TEST(TextosTest, NumerosComoTexto)
{
    const struct {
        double valor;
        const char* texto;
    } reales[] = {
        {12.3456789, "12.3457"}, {50, "50"},       {0.5, "0.5"},        {99.9999999, "100"},
        {1234567, "1.23457e+06"}, {0.0, "0"},      {-0.25, "-0.25"},    {100.0, "100"},
        {0.0001, "0.0001"},      {1e-5, "1e-05"}, {123456, "123456"}, {-1234567, "-1.23457e+06"},
    };
    for (const auto& caso : reales) {
        SCOPED_TRACE(caso.texto);
        EXPECT_EQ(TextosVentana::converString(caso.valor), caso.texto);
    }

    const struct {
        int valor;
        const char* texto;
    } enteros[] = {
        {0, "0"}, {-7, "-7"}, {2147483647, "2147483647"}, {INT_MIN, "-2147483648"}, {305062, "305062"},
    };
    for (const auto& caso : enteros) {
        SCOPED_TRACE(caso.texto);
        EXPECT_EQ(TextosVentana::converString(caso.valor), caso.texto);
    }
}

// A comma locale with digit grouping, made by hand: no such locale is installed here.
struct ComaDecimal : std::numpunct<char> {
    // Each facet override is what a stream asks this locale for: ',' as the decimal mark and '.'
    // between groups.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" means groups of three digits, so 1234567 prints as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// Installs a global locale for the life of the object and puts the previous one back in the
// destructor, so a failed assertion cannot leave the comma locale in place for later tests.
class LocaleGlobal {
public:
    // std::locale::global returns the locale it replaces, which is kept here for the destructor.
    explicit LocaleGlobal(const std::locale& nuevo) : anterior(std::locale::global(nuevo)) {}
    ~LocaleGlobal() { std::locale::global(anterior); }

private:
    std::locale anterior;
};

TEST(TextosTest, ElPuntoSigueSiendoPuntoConOtroLocale)
{
    // The locale takes ownership of the facet created with new, so no delete is needed.
    const LocaleGlobal coma(std::locale(std::locale::classic(), new ComaDecimal));
    std::ostringstream prueba;
    // A stream takes the global locale when it is built, so this output proves the switch worked
    // before converString is judged. ASSERT ends the test if it did not.
    prueba << 1234.5 << ' ' << 1234567;
    ASSERT_EQ(prueba.str(), "1.234,5 1.234.567") << "the comma locale did not take effect";

    // converString still writes a point and no grouping, so its result does not follow the global
    // locale.
    EXPECT_EQ(TextosVentana::converString(1234.5), "1234.5");
    EXPECT_EQ(TextosVentana::converString(0.5), "0.5");
    EXPECT_EQ(TextosVentana::converString(1234567.0), "1.23457e+06");
    EXPECT_EQ(TextosVentana::converString(1234567), "1234567");
    EXPECT_EQ(TextosVentana::converString(-305062), "-305062");
}

// Release notes come from the table as bytes; the notes view takes only UTF-8.
TEST(TextosTest, CadaByteNoValidoSeSustituye)
{
    const std::string sustituto = "\xef\xbf\xbd";  // U+FFFD
    const struct {
        const char* caso;
        std::string entrada;
        std::string esperado;
    } casos[] = {
        {"valid text stays", "Tarsenvik 3.5 \xe2\x80\x94 \xc3\xb1\n\ttab",
         "Tarsenvik 3.5 \xe2\x80\x94 \xc3\xb1\n\ttab"},
        {"a Latin-1 byte", "caf\xe9 ok", "caf" + sustituto + " ok"},
        {"a NUL does not cut the text short", std::string("before\0after", 12),
         "before" + sustituto + "after"},
        {"a sequence cut short, one per byte", "x\xe2\x82", "x" + sustituto + sustituto},
        {"an overlong slash", "\xc0\xaf", sustituto + sustituto},
        {"a surrogate half", "\xed\xa0\x80!", sustituto + sustituto + sustituto + "!"},
        {"empty", "", ""},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        EXPECT_EQ(TextosVentana::textoValido(caso.entrada), caso.esperado);
    }
}

// Notes beyond the view's bound are cut where a character begins, never in
// one, and say how much was left out.
TEST(TextosTest, LasNotasLargasSeCortanEnUnLimiteDeCaracter)
{
    const std::string euro = "\xe2\x82\xac";  // 3 bytes
    const struct {
        const char* caso;
        std::string entrada;
        std::size_t maximo;
        std::string esperado;
    } casos[] = {
        {"fits exactly", "abcdef", 6, "abcdef"},
        {"one byte over", "abcdefg", 6, "abcdef\n[1 more bytes of the notes are not shown]"},
        {"the bound inside a character", "ab" + euro + euro, 4,
         "ab\n[6 more bytes of the notes are not shown]"},
        {"the bound after a character", "ab" + euro + euro, 5,
         "ab" + euro + "\n[3 more bytes of the notes are not shown]"},
        {"nothing fits but a part of one character", euro, 2,
         "\n[3 more bytes of the notes are not shown]"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        EXPECT_EQ(TextosVentana::textoAcotado(caso.entrada, caso.maximo), caso.esperado);
    }
}

TEST(TextosTest, LasDireccionesSeMuestranSinContrasenaYSinControles)
{
    const struct {
        const char* url;
        // In this table the authority runs from "//" to the first '/' or '?', and the credentials
        // are what comes before its last '@'. Everything after the first ':' in the credentials
        // becomes ***, so "p@ss:w" is hidden whole. No ':', no '@', or no scheme leaves the text
        // unchanged.
        const char* mostrada;
    } mostrar[] = {
        {"http://user:s3cret@h/r", "http://user:***@h/r"},
        {"https://user:p@ss:w@h:8080/r?q", "https://user:***@h:8080/r?q"},
        {"http://user:s3cret@h", "http://user:***@h"},
        {"http://user@h/r", "http://user@h/r"},
        {"http://h:8080/r", "http://h:8080/r"},
        {"http://h/a:b@c", "http://h/a:b@c"},
        {"http://h?a:b@c", "http://h?a:b@c"},
        {"h/r:x@y", "h/r:x@y"},
        {"http://", "http://"},
    };
    for (const auto& caso : mostrar) {
        SCOPED_TRACE(caso.url);
        EXPECT_EQ(DireccionWeb::paraMostrar(caso.url), caso.mostrada);
    }

    const struct {
        std::string url;
        const char* codificada;
    } controles[] = {
        {"http://h/r\r\nInjected: yes", "http://h/r%0D%0AInjected: yes"},
        {"http://h/\tx\x7f", "http://h/%09x%7F"},
        {std::string("http://h/\0z", 11), "http://h/%00z"},
        {"http://h/%41 \xc3\xb1", "http://h/%41 \xc3\xb1"},
    };
    for (const auto& caso : controles) {
        SCOPED_TRACE(caso.codificada);
        EXPECT_EQ(DireccionWeb::codificarControles(caso.url), caso.codificada);
    }
}

} // namespace
