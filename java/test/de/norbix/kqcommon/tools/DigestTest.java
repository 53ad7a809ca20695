package de.norbix.kqcommon.tools;

import static de.norbix.kqcommon.tools.CryptoReference.ascii;
import static de.norbix.kqcommon.tools.CryptoReference.fromHex;
import static de.norbix.kqcommon.tools.CryptoReference.md5;
import static de.norbix.kqcommon.tools.CryptoReference.modifiedUtf8;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.Random;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class DigestTest {
    private static final Random RANDOM = new Random(0x6b72);

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    private static byte[] random(int n) {
        return CryptoReference.randomBytes(RANDOM, n);
    }

    @ParameterizedTest
    @CsvSource({
        "'', d41d8cd98f00b204e9800998ecf8427e",
        "a, 0cc175b9c0f1b6a831c399e269772661",
        "abc, 900150983cd24fb0d6963f7d28e17f72",
        "message digest, f96b697d7cb7938d525a2f31aaf161d0",
        "abcdefghijklmnopqrstuvwxyz, c3fcd3d76192e4007dfb496cca67e13b",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789, d174ab98d277d9f5a5611c2c9f419d9f",
    })
    void getHashOfTheRfc1321Suite(String text, String digest) {
        assertArrayEquals(fromHex(digest), KQControllerTools.getHash(text.toCharArray()));
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 55, 56, 64, 255, 256, 257, 10000})
    void getHashDigestsTheLowByteOfEveryCharacter(int n) {
        char[] chars = new char[n];
        byte[] low = new byte[n];
        for (int i = 0; i < n; i++) {
            chars[i] = (char) RANDOM.nextInt(0x10000);
            low[i] = (byte) chars[i];
        }
        assertArrayEquals(md5(low), KQControllerTools.getHash(chars));
    }

    @Test
    void getHashDropsTheHighByte() {
        assertArrayEquals(KQControllerTools.getHash(new char[] {'A'}), KQControllerTools.getHash(new char[] {'\u0141'}));
        assertArrayEquals(md5(new byte[] {0x41}), KQControllerTools.getHash(new char[] {'\u0141'}));
        assertNull(KQControllerTools.getHash(null));
    }

    private static byte[] cidByDefinition(byte[] otid, byte[] pw, String text) {
        byte[] x = md5(modifiedUtf8(text));
        for (int i = 0; i < 16; i++) x[i] ^= (byte) (otid[i] ^ pw[i]);
        return md5(x);
    }

    @ParameterizedTest
    @ValueSource(strings = {"", "challenge", "caf\u00e9", "a\u0000b", "\ud83d\ude00"})
    void cidFollowsItsDefinition(String text) throws Exception {
        byte[] otid = random(16);
        byte[] pw = random(16);
        byte[] cid = KQControllerTools._getCID(otid, pw, text);
        assertArrayEquals(cidByDefinition(otid, pw, text), cid);
        assertArrayEquals(cid, KQControllerTools._getCID(pw, otid, text), "otid and pw enter alike");
        assertArrayEquals(md5(md5(modifiedUtf8(text))), KQControllerTools._getCID(otid, otid, text));
    }

    @Test
    void cidOfANonAsciiCharacterUsesItsTwoBytes() throws Exception {
        byte[] zero = new byte[16];
        assertArrayEquals(md5(md5(new byte[] {(byte) 0xC3, (byte) 0xA9})), KQControllerTools._getCID(zero, zero, "\u00e9"));
        assertArrayEquals(md5(md5(ascii("x"))), KQControllerTools._getCID(zero, zero, "x"));
    }

    @ParameterizedTest
    @CsvSource({
        "15, 17, invalid otid buf.", "17, 16, invalid otid buf.", "0, 16, invalid otid buf.",
        "16, 0, invalid pw buf.", "16, 15, invalid pw buf.", "16, 17, invalid pw buf.",
    })
    void wrongBufferLengthsRaiseTheConfigException(int otid, int pw, String message) {
        KQControllerConfigException e = assertThrows(KQControllerConfigException.class,
                () -> KQControllerTools._getCID(new byte[otid], new byte[pw], "t"));
        assertEquals(message, e.getMessage());
    }

    @Test
    void cidOfNullArgumentsIsNull() throws Exception {
        byte[] b = new byte[16];
        assertNull(KQControllerTools._getCID(null, b, "t"));
        assertNull(KQControllerTools._getCID(b, null, "t"));
        assertNull(KQControllerTools._getCID(b, b, null));
    }
}
