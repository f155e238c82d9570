/*
 * Tests the signed text of a release offer and its check. textoFirmado joins a fixed header, the
 * number in decimal, the platform, the base URL and the notes with line feeds, keeping the notes
 * last and byte-exact. verificar checks a base64 signature over those bytes against a public key.
 * ParClavesPrueba makes key pairs to sign with, and the tables show that changing any field, the
 * signature or the key makes verification fail.
 */
#include "release/FirmaOferta.h"

#include "support/ParClavesPrueba.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// The bytes are the contract between the publisher's tools and every
// launcher in the field: they never change for this format.
TEST(FirmaOfertaTest, BytesFirmados)
{
    // The third row's notes hold a NUL at index 4, so they are built with an explicit length of 7
    // and kept whole.
    const struct {
        const char* caso;
        int version;
        std::string plataforma, base, notas, bytes;
    } casos[] = {
        {"a release", 305100, "win32", "http://127.0.0.1:8461", "Release notes\nline two",
         "tarsenvik-offer-v1\n305100\nwin32\nhttp://127.0.0.1:8461\nRelease notes\nline two"},
        {"no notes", INT_MAX, "win32", "https://h/r", "",
         "tarsenvik-offer-v1\n2147483647\nwin32\nhttps://h/r\n"},
        {"notes to their last byte", 7, "linux", "", std::string("\xc3\xa9\r\n\0x\n", 7),
         "tarsenvik-offer-v1\n7\nlinux\n\n" + std::string("\xc3\xa9\r\n\0x\n", 7)},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        EXPECT_EQ(FirmaOferta::textoFirmado(caso.version, caso.plataforma, caso.base, caso.notas),
                  caso.bytes);
    }
}

// A signature passes for exactly the values signed, under the key that made it.
TEST(FirmaOfertaTest, SoloLaOfertaFirmadaVerifica)
{
    // A second key pair gives the cross-key cases.
    const ParClavesPrueba claves;
    const ParClavesPrueba otras;
    const std::string notas = "Release notes\nline two";
    const std::string firma = claves.firmarOferta(305100, "win32", "http://h/r", notas);

    // A line end after the signature is accepted, but a line end added to the notes is not. The
    // same text signed without the header fails, so the header is part of what is signed.
    const struct {
        const char* caso;
        int version;
        std::string plataforma, base, notas, firma, clave;
        bool valida;
    } casos[] = {
        {"as signed", 305100, "win32", "http://h/r", notas, firma, claves.publica(), true},
        {"the signature with a line end, as a file holds it", 305100, "win32", "http://h/r", notas,
         firma + "\n", claves.publica(), true},
        {"another number", 305101, "win32", "http://h/r", notas, firma, claves.publica(), false},
        {"another platform", 305100, "linux", "http://h/r", notas, firma, claves.publica(), false},
        {"another base URL", 305100, "win32", "http://evil/r", notas, firma, claves.publica(),
         false},
        {"a slash added to the base URL", 305100, "win32", "http://h/r/", notas, firma,
         claves.publica(), false},
        {"other notes", 305100, "win32", "http://h/r", "Download it from http://evil", firma,
         claves.publica(), false},
        {"a line end added to the notes", 305100, "win32", "http://h/r", notas + "\n", firma,
         claves.publica(), false},
        {"no signature", 305100, "win32", "http://h/r", notas, "", claves.publica(), false},
        {"not base64", 305100, "win32", "http://h/r", notas, "not a signature!", claves.publica(),
         false},
        {"cut short", 305100, "win32", "http://h/r", notas, firma.substr(0, 80), claves.publica(),
         false},
        {"the same bytes without the header", 305100, "win32", "http://h/r", notas,
         claves.firmar("305100\nwin32\nhttp://h/r\n" + notas), claves.publica(), false},
        {"signed by another key", 305100, "win32", "http://h/r", notas,
         otras.firmarOferta(305100, "win32", "http://h/r", notas), claves.publica(), false},
        {"checked against another key", 305100, "win32", "http://h/r", notas, firma,
         otras.publica(), false},
        {"no key", 305100, "win32", "http://h/r", notas, firma, "", false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        EXPECT_EQ(FirmaOferta::verificar(caso.version, caso.plataforma, caso.base, caso.notas,
                                         caso.firma, caso.clave),
                  caso.valida);
    }
}

// A line feed in the base URL would let the head of the notes pass for the
// tail of the base URL under the same signature (the signing tool refuses
// the other way round): such a row is never valid.
TEST(FirmaOfertaTest, UnSaltoDeLineaEnLaBaseNoDejaMoverValores)
{
    const ParClavesPrueba claves;
    // The signed notes begin with "x\n", the part that could be shifted into the base URL.
    const std::string firma = claves.firmarOferta(9, "win32", "http://h/r", "x\nReal notes");
    // Both splits serialize to identical bytes, so only a rule on the base URL itself can tell
    // them apart.
    ASSERT_EQ(FirmaOferta::textoFirmado(9, "win32", "http://h/r", "x\nReal notes"),
              FirmaOferta::textoFirmado(9, "win32", "http://h/r\nx", "Real notes"));
    EXPECT_TRUE(FirmaOferta::verificar(9, "win32", "http://h/r", "x\nReal notes", firma,
                                       claves.publica()));
    // The shifted form must be rejected even though the signature matches its bytes.
    EXPECT_FALSE(FirmaOferta::verificar(9, "win32", "http://h/r\nx", "Real notes", firma,
                                        claves.publica()));
}

} // namespace
