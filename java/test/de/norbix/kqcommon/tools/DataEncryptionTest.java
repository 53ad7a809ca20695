package de.norbix.kqcommon.tools;

import static de.norbix.kqcommon.tools.CryptoReference.aes;
import static de.norbix.kqcommon.tools.CryptoReference.be32;
import static de.norbix.kqcommon.tools.CryptoReference.container;
import static de.norbix.kqcommon.tools.CryptoReference.crc16;
import static de.norbix.kqcommon.tools.CryptoReference.decryptContainer;
import static de.norbix.kqcommon.tools.CryptoReference.fromHex;
import static de.norbix.kqcommon.tools.CryptoReference.openContainer;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.util.Arrays;
import java.util.Random;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class DataEncryptionTest {
    private static final Random RANDOM = new Random(0x6b71);

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    private static byte[] random(int n) {
        return CryptoReference.randomBytes(RANDOM, n);
    }

    /** Opens a container with the JDK and checks every field of its plain form. */
    private static void assertContainerOf(byte[] key, byte[] data, byte[] container) {
        assertEquals((data.length + 6 + 15) / 16 * 16, container.length, "container length");
        byte[] plain = decryptContainer(key, container);
        assertEquals(data.length, be32(plain, 0), "dataLength");
        int stored = (plain[4] & 0xFF) << 8 | (plain[5] & 0xFF);
        byte[] header = plain.clone();
        header[4] = 0;
        header[5] = 0;
        assertEquals(crc16(header, data.length + 6), stored, "crc");
        assertArrayEquals(data, Arrays.copyOfRange(plain, 6, 6 + data.length), "data");
        assertArrayEquals(new byte[container.length - 6 - data.length],
                Arrays.copyOfRange(plain, 6 + data.length, container.length), "padding");
    }

    @ParameterizedTest
    @CsvSource({"0, 16", "10, 16", "11, 32", "26, 32", "27, 48", "1000, 1008", "65536, 65552"})
    void containersOpenWithTheJdkUnderTheCallersKey(int n, int expectedLength) {
        byte[] key = random(16);
        byte[] data = random(n);
        byte[] sealed = KQControllerTools._Encrypt(key, data);
        assertEquals(expectedLength, sealed.length);
        assertContainerOf(key, data, sealed);
        assertArrayEquals(sealed, KQControllerTools._Encrypt(key, data), "nothing random");
        assertArrayEquals(data, KQControllerTools._Decrypt(key, sealed));
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 10, 11, 100, 4096})
    void oneArrayFormsUseTheLibraryKey(int n) {
        byte[] libraryKey = CryptoReference.libraryKey();
        byte[] data = random(n);
        byte[] sealed = KQControllerTools._Encrypt(data);
        assertContainerOf(libraryKey, data, sealed);
        assertArrayEquals(KQControllerTools._Encrypt(libraryKey, data), sealed);
        assertArrayEquals(data, KQControllerTools._Decrypt(sealed));
        assertArrayEquals(data, KQControllerTools._Decrypt(container(libraryKey, data)));
    }

    /**
     * Data one byte too long for its container to be a Java array: the library's own error,
     * raised before the data is copied out of the VM. Needs a 2 GiB array, so only where the heap
     * allows it.
     */
    @Test
    void dataWhoseContainerWouldBeNoJavaArrayRaisesOutOfMemory() {
        assumeTrue(Runtime.getRuntime().maxMemory() >= (3L << 30), "needs a heap of 3 GiB");
        byte[] data = new byte[Integer.MAX_VALUE / 16 * 16 - 6 + 1];
        OutOfMemoryError e = assertThrows(OutOfMemoryError.class, () -> KQControllerTools._Encrypt(new byte[16], data));
        assertEquals("Out of memory", e.getMessage());
        e = assertThrows(OutOfMemoryError.class, () -> KQControllerTools._Encrypt(data));
        assertEquals("Out of memory", e.getMessage());
    }

    @Test
    void decryptOpensContainersMadeByTheJdk() {
        for (int n = 0; n < 70; n++) {
            byte[] key = random(16);
            byte[] data = random(n);
            assertArrayEquals(data, KQControllerTools._Decrypt(key, container(key, data)), n + " bytes");
        }
        byte[] empty = KQControllerTools._Decrypt(new byte[16], container(new byte[16], new byte[0]));
        assertNotNull(empty, "an empty array, not null");
        assertEquals(0, empty.length);
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 5, 15, 16, 17, 20, 32})
    void keyArraysStandForTheirFirstSixteenBytesCompletedWithZeros(int n) {
        byte[] key = random(n);
        byte[] data = random(21);
        byte[] sealed = KQControllerTools._Encrypt(key, data);
        assertContainerOf(Arrays.copyOf(key, 16), data, sealed);
        assertArrayEquals(data, KQControllerTools._Decrypt(key, sealed));
    }

    @Test
    void appendedBytesDoNotChangeTheData() {
        byte[] key = random(16);
        byte[] data = random(30);
        byte[] sealed = KQControllerTools._Encrypt(key, data);
        for (int extra : new int[] {1, 7, 16, 33}) {
            byte[] longer = Arrays.copyOf(sealed, sealed.length + extra);
            System.arraycopy(random(extra), 0, longer, sealed.length, extra);
            assertArrayEquals(data, KQControllerTools._Decrypt(key, longer), "+" + extra);
        }
    }

    /** Damaged, cut, foreign and random containers: exactly what opening them by definition gives. */
    @Test
    void badContainersGiveNullAndAgreeWithTheDefinition() {
        byte[] key = random(16);
        byte[] data = random(37);
        byte[] sealed = KQControllerTools._Encrypt(key, data);
        for (int at = 0; at < sealed.length; at++) {
            byte[] damaged = sealed.clone();
            damaged[at] ^= (byte) 0x08;
            assertArrayEquals(openContainer(key, damaged), KQControllerTools._Decrypt(key, damaged), "byte " + at);
        }
        for (int cut = 0; cut < sealed.length; cut++) {
            byte[] truncated = Arrays.copyOf(sealed, cut);
            assertArrayEquals(openContainer(key, truncated), KQControllerTools._Decrypt(key, truncated), "cut " + cut);
        }
        for (int i = 0; i < 100; i++) {
            byte[] garbage = random(RANDOM.nextInt(80));
            assertArrayEquals(openContainer(key, garbage), KQControllerTools._Decrypt(key, garbage));
        }
        byte[] other = key.clone();
        other[0] ^= 1;
        assertNull(KQControllerTools._Decrypt(other, sealed));
        assertNull(KQControllerTools._Decrypt(sealed), "under the library key");
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 2, 3, 4, 5})
    void anythingShorterThanTheHeaderGivesNull(int n) {
        assertNull(KQControllerTools._Decrypt(new byte[16], new byte[n]));
        assertNull(KQControllerTools._Decrypt(new byte[n]));
    }

    @Test
    void argumentsAreNotChanged() {
        byte[] key = random(16);
        byte[] data = random(40);
        byte[] keyCopy = key.clone();
        byte[] dataCopy = data.clone();
        byte[] sealed = KQControllerTools._Encrypt(key, data);
        byte[] sealedCopy = sealed.clone();
        KQControllerTools._Decrypt(key, sealed);
        KQControllerTools._AesEncrypt(key, data);
        KQControllerTools._AesDecrypt(key, data);
        assertArrayEquals(keyCopy, key);
        assertArrayEquals(dataCopy, data);
        assertArrayEquals(sealedCopy, sealed);
    }

    @Test
    void singleBlocksAgreeWithFips197AndTheJdk() {
        byte[] key = fromHex("000102030405060708090a0b0c0d0e0f");
        byte[] plain = fromHex("00112233445566778899aabbccddeeff");
        byte[] cipher = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
        assertArrayEquals(cipher, KQControllerTools._AesEncrypt(key, plain));
        assertArrayEquals(plain, KQControllerTools._AesDecrypt(key, cipher));
        for (int i = 0; i < 50; i++) {
            byte[] k = random(16 + RANDOM.nextInt(5));
            byte[] b = random(16 + RANDOM.nextInt(5));
            byte[] expected = aes("ECB", true, Arrays.copyOf(k, 16), Arrays.copyOf(b, 16));
            byte[] encrypted = KQControllerTools._AesEncrypt(k, b);
            assertArrayEquals(expected, encrypted);
            assertArrayEquals(Arrays.copyOf(b, 16), KQControllerTools._AesDecrypt(k, encrypted));
            assertArrayEquals(aes("ECB", false, Arrays.copyOf(k, 16), Arrays.copyOf(b, 16)),
                    KQControllerTools._AesDecrypt(k, b));
        }
    }

    @ParameterizedTest
    @CsvSource({"15, 16", "16, 15", "0, 0", "0, 16", "16, 0"})
    void singleBlocksRefuseShortArraysWithNull(int keyLength, int blockLength) {
        assertNull(KQControllerTools._AesEncrypt(new byte[keyLength], new byte[blockLength]));
        assertNull(KQControllerTools._AesDecrypt(new byte[keyLength], new byte[blockLength]));
    }

    @Test
    void nullArgumentsGiveNull() {
        byte[] b = new byte[16];
        assertNull(KQControllerTools._Encrypt(null, b));
        assertNull(KQControllerTools._Encrypt(b, null));
        assertNull(KQControllerTools._Encrypt(null));
        assertNull(KQControllerTools._Decrypt(null, b));
        assertNull(KQControllerTools._Decrypt(b, null));
        assertNull(KQControllerTools._Decrypt(null));
        assertNull(KQControllerTools._AesEncrypt(null, b));
        assertNull(KQControllerTools._AesEncrypt(b, null));
        assertNull(KQControllerTools._AesDecrypt(null, b));
        assertNull(KQControllerTools._AesDecrypt(b, null));
    }
}
