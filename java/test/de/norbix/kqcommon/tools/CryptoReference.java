package de.norbix.kqcommon.tools;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.Random;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * The library's records built and opened with the JDK alone (javax.crypto, MessageDigest and a
 * bitwise CRC-16/ARC), to check the native results against their layouts.
 */
final class CryptoReference {
    private CryptoReference() {}

    /** The library key of the build tree under test. */
    static byte[] libraryKey() {
        try {
            String hex = Files.readString(NativeLibrary.buildDir().resolve("library.key")).trim();
            return fromHex(hex);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    static byte[] randomBytes(Random random, int n) {
        byte[] b = new byte[n];
        random.nextBytes(b);
        return b;
    }

    static byte[] fromHex(String hex) {
        byte[] out = new byte[hex.length() / 2];
        for (int i = 0; i < out.length; i++) {
            out[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        }
        return out;
    }

    static String toHex(byte[] bytes) {
        StringBuilder s = new StringBuilder();
        for (byte b : bytes) s.append(String.format("%02X", b & 0xFF));
        return s.toString();
    }

    /** CRC-16/ARC bit by bit: reflected polynomial 0xA001, initial 0, no final XOR. */
    static int crc16(byte[] data, int length) {
        int crc = 0;
        for (int i = 0; i < length; i++) {
            crc ^= data[i] & 0xFF;
            for (int bit = 0; bit < 8; bit++) crc = (crc & 1) != 0 ? (crc >>> 1) ^ 0xA001 : crc >>> 1;
        }
        return crc;
    }

    static byte[] md5(byte[] data) {
        try {
            return MessageDigest.getInstance("MD5").digest(data);
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The modified UTF-8 bytes of a text, as the VM lends them to native code. */
    static byte[] modifiedUtf8(String text) {
        try {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            new DataOutputStream(bytes).writeUTF(text);
            byte[] withLength = bytes.toByteArray();
            return Arrays.copyOfRange(withLength, 2, withLength.length);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.ISO_8859_1);
    }

    /** AES-128 with no padding: "CBC" from a zero chaining value, or "ECB". */
    static byte[] aes(String mode, boolean encrypt, byte[] key, byte[] data) {
        try {
            Cipher cipher = Cipher.getInstance("AES/" + mode + "/NoPadding");
            SecretKeySpec aesKey = new SecretKeySpec(key, "AES");
            int op = encrypt ? Cipher.ENCRYPT_MODE : Cipher.DECRYPT_MODE;
            if (mode.equals("CBC")) {
                cipher.init(op, aesKey, new IvParameterSpec(new byte[16]));
            } else {
                cipher.init(op, aesKey);
            }
            return cipher.doFinal(data);
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException(e);
        }
    }

    static int be32(byte[] b, int at) {
        return (b[at] & 0xFF) << 24 | (b[at + 1] & 0xFF) << 16 | (b[at + 2] & 0xFF) << 8 | (b[at + 3] & 0xFF);
    }

    static void putBe32(byte[] b, int at, int v) {
        for (int i = 0; i < 4; i++) b[at + i] = (byte) (v >>> (24 - 8 * i));
    }

    /** A plain container: length, CRC over header and data, data, zero padding to blocks. */
    static byte[] plainContainer(byte[] data) {
        byte[] plain = new byte[(data.length + 6 + 15) / 16 * 16];
        putBe32(plain, 0, data.length);
        System.arraycopy(data, 0, plain, 6, data.length);
        int crc = crc16(plain, data.length + 6);
        plain[4] = (byte) (crc >>> 8);
        plain[5] = (byte) crc;
        return plain;
    }

    static byte[] container(byte[] key, byte[] data) {
        return aes("CBC", true, key, plainContainer(data));
    }

    /** The decrypted container, a final partial block completed with zero bytes first. */
    static byte[] decryptContainer(byte[] key, byte[] container) {
        byte[] padded = Arrays.copyOf(container, (container.length + 15) / 16 * 16);
        return Arrays.copyOf(aes("CBC", false, key, padded), container.length);
    }

    /** The data of a container, or null where its length or CRC does not check out. */
    static byte[] openContainer(byte[] key, byte[] container) {
        if (container.length < 6) return null;
        byte[] plain = decryptContainer(key, container);
        long length = be32(plain, 0) & 0xFFFFFFFFL;
        if (length > container.length - 6) return null;
        int stored = (plain[4] & 0xFF) << 8 | (plain[5] & 0xFF);
        plain[4] = 0;
        plain[5] = 0;
        if (crc16(plain, (int) length + 6) != stored) return null;
        return Arrays.copyOfRange(plain, 6, 6 + (int) length);
    }

    /** A key text: the record (crc, pwHash, cryptActive) sealed under the key, in hex digits. */
    static byte[] keyText(byte[] key, byte[] pwHash, int cryptActive) {
        byte[] record = new byte[32];
        System.arraycopy(pwHash, 0, record, 2, 16);
        putBe32(record, 18, cryptActive);
        int crc = crc16(record, 22);
        record[0] = (byte) (crc >>> 8);
        record[1] = (byte) crc;
        return ascii(toHex(aes("CBC", true, key, record)));
    }

    /** The decrypted 32 bytes of a key text (22 record bytes, then the completion of the block). */
    static byte[] openKeyText(byte[] key, byte[] text) {
        return aes("CBC", false, key, fromHex(new String(text, StandardCharsets.ISO_8859_1)));
    }
}
