package de.norbix.kqcommon.sim;

import java.security.GeneralSecurityException;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * One continuous AES-128-OFB stream (zero IV) across any number of payloads, from the JDK's
 * "AES/OFB/NoPadding". The JDK cipher only hands out whole blocks, so the keystream is taken
 * from it (OFB of zero bytes is the keystream) and applied here byte by byte; encrypting and
 * decrypting are the same transform.
 */
final class OfbStream {
    private static final int CHUNK = 4096;
    private final Cipher cipher;
    private final byte[] zeros = new byte[CHUNK];
    private byte[] keystream = new byte[0];
    private int pos;

    OfbStream(byte[] key) {
        try {
            cipher = Cipher.getInstance("AES/OFB/NoPadding");
            cipher.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(new byte[16]));
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException("AES/OFB/NoPadding unavailable", e);
        }
    }

    /** Transforms {@code len} bytes of {@code b} from {@code off} in place, continuing the stream. */
    void apply(byte[] b, int off, int len) {
        for (int i = off; i < off + len; i++) {
            if (pos == keystream.length) {
                keystream = cipher.update(zeros);
                pos = 0;
            }
            b[i] ^= keystream[pos++];
        }
    }
}
