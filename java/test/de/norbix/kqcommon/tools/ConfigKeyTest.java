package de.norbix.kqcommon.tools;

import static de.norbix.kqcommon.tools.CryptoReference.ascii;
import static de.norbix.kqcommon.tools.CryptoReference.be32;
import static de.norbix.kqcommon.tools.CryptoReference.crc16;
import static de.norbix.kqcommon.tools.CryptoReference.keyText;
import static de.norbix.kqcommon.tools.CryptoReference.md5;
import static de.norbix.kqcommon.tools.CryptoReference.modifiedUtf8;
import static de.norbix.kqcommon.tools.CryptoReference.openKeyText;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Locale;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class ConfigKeyTest {
    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    private static byte[] lower(byte[] text) {
        return ascii(new String(text, StandardCharsets.ISO_8859_1).toLowerCase(Locale.ROOT));
    }

    /** Passwords, among them one with U+0000 and one beyond the BMP (modified UTF-8 differs there). */
    @ParameterizedTest
    @ValueSource(strings = {"", "secret", "caf\u00e9", "a\u0000b", "\ud83d\ude00", "many words in one password"})
    void keyTextsOpenWithTheJdkAndHoldThePasswordDigestAndTheFlag(String password) {
        byte[] libraryKey = CryptoReference.libraryKey();
        for (boolean active : new boolean[] {false, true}) {
            byte[] text = KQControllerTools.keyCreate(active, password);
            assertEquals(64, text.length);
            assertTrue(new String(text, StandardCharsets.ISO_8859_1).matches("[0-9A-F]{64}"));
            byte[] record = openKeyText(libraryKey, text);
            int stored = (record[0] & 0xFF) << 8 | (record[1] & 0xFF);
            record[0] = 0;
            record[1] = 0;
            assertEquals(crc16(record, 22), stored, "crc");
            assertArrayEquals(md5(modifiedUtf8(password)), Arrays.copyOfRange(record, 2, 18), "pwHash");
            assertEquals(active ? 1 : 0, be32(record, 18), "cryptActive");
            assertArrayEquals(new byte[10], Arrays.copyOfRange(record, 22, 32), "completion of the last block");

            assertArrayEquals(text, KQControllerTools.keyCreate(active, password), "nothing random");
            assertTrue(KQControllerTools.keyIsValid(text));
            assertEquals(active, KQControllerTools.cryptActiv(text));
        }
    }

    @Test
    void nullPasswordIsTheEmptyText() {
        assertArrayEquals(KQControllerTools.keyCreate(true, ""), KQControllerTools.keyCreate(true, null));
        assertArrayEquals(KQControllerTools.keyCreate(false, ""), KQControllerTools.keyCreate(false, null));
    }

    @Test
    void keyModifyReplacesTheFlagOnly() {
        for (boolean from : new boolean[] {false, true}) {
            for (boolean to : new boolean[] {false, true}) {
                byte[] text = KQControllerTools.keyCreate(from, "pw");
                assertArrayEquals(KQControllerTools.keyCreate(to, "pw"), KQControllerTools.keyModify(to, text));
            }
        }
        byte[] text = KQControllerTools.keyCreate(true, "pw");
        assertTrue(KQControllerTools.keyIsValid(lower(text)));
        assertArrayEquals(text, KQControllerTools.keyModify(true, lower(text)), "written back in upper case");
    }

    @Test
    void keyTextsSealedByTheJdkAreReadAndAnyNonzeroFlagIsActive() {
        byte[] libraryKey = CryptoReference.libraryKey();
        byte[] hash = md5(ascii("pw"));
        for (int flag : new int[] {0, 1, 2, 0x100, 0x80000000, -1}) {
            byte[] text = keyText(libraryKey, hash, flag);
            assertTrue(KQControllerTools.keyIsValid(text));
            assertEquals(flag != 0, KQControllerTools.cryptActiv(text), "flag " + flag);
            assertArrayEquals(keyText(libraryKey, hash, 1), KQControllerTools.keyModify(true, text));
            assertArrayEquals(keyText(libraryKey, hash, 0), KQControllerTools.keyModify(false, text));
        }
    }

    @Test
    void passwordDigestEqualsGetHashForAsciiPasswords() {
        byte[] libraryKey = CryptoReference.libraryKey();
        String password = "Ascii-Password 123";
        byte[] record = openKeyText(libraryKey, KQControllerTools.keyCreate(false, password));
        assertArrayEquals(KQControllerTools.getHash(password.toCharArray()), Arrays.copyOfRange(record, 2, 18));
    }

    @Test
    void badKeyTextsAreRefusedWithoutAnException() {
        byte[] good = KQControllerTools.keyCreate(true, "pw");
        byte[] otherKey = CryptoReference.libraryKey();
        otherKey[5] ^= 0x20;
        byte[][] bad = {
            new byte[0], Arrays.copyOf(good, 63), Arrays.copyOf(good, 65), keyText(otherKey, md5(ascii("pw")), 1),
        };
        for (byte[] text : bad) {
            assertFalse(KQControllerTools.keyIsValid(text));
            assertFalse(KQControllerTools.cryptActiv(text));
            assertNull(KQControllerTools.keyModify(true, text));
        }
        int refused = 0;
        for (int at = 0; at < 64; at++) {
            byte[] changed = good.clone();
            changed[at] = (byte) (changed[at] == '0' ? '1' : '0');
            byte[] record = openKeyText(CryptoReference.libraryKey(), changed);
            int stored = (record[0] & 0xFF) << 8 | (record[1] & 0xFF);
            record[0] = 0;
            record[1] = 0;
            boolean expected = crc16(record, 22) == stored;
            assertEquals(expected, KQControllerTools.keyIsValid(changed), "character " + at);
            if (!expected) refused++;
        }
        assertTrue(refused >= 60, "one changed character is almost always refused");
        assertFalse(KQControllerTools.keyIsValid(null));
        assertFalse(KQControllerTools.cryptActiv(null));
        assertNull(KQControllerTools.keyModify(false, null));
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 17, 63})
    void nonHexCharactersRaiseTheHexError(int at) {
        byte[] text = KQControllerTools.keyCreate(true, "pw");
        text[at] = 'G';
        for (int method = 0; method < 3; method++) {
            final int m = method;
            NumberFormatException e = assertThrows(NumberFormatException.class, () -> {
                if (m == 0) KQControllerTools.keyIsValid(text);
                if (m == 1) KQControllerTools.cryptActiv(text);
                if (m == 2) KQControllerTools.keyModify(false, text);
            });
            assertEquals("invalid hex format", e.getMessage());
        }
    }
}
