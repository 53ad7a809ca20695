package de.norbix.kqcommon.bench;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.Random;
import java.util.function.Supplier;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * The library's cryptographic calls through this VM beside the JDK doing the same work:
 * javax.crypto Cipher objects and a MessageDigest, made and initialised once and reused, as a
 * Java program that cares about speed would (outputs into buffers made once). Each figure is
 * the median of several timed rounds after an untimed warm-up of 1.5 s. Beside them: a plain copy of the same array, the unit of what a
 * JNI call spends on each copy of an array across the boundary.
 *
 * <p>Arguments: rounds (default 15), and optionally a text that the names of the calls to time
 * must contain.
 */
public final class CryptoBench {
    private CryptoBench() {}

    private static final int KIB = 1 << 10;
    private static final int MIB = 1 << 20;
    private static volatile Object sink;
    private static String only = "";

    public static void main(String[] args) throws Exception {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 15;
        only = args.length > 1 ? args[1] : "";
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        Random random = new Random(15);
        byte[] key = new byte[16];
        random.nextBytes(key);
        byte[] data = new byte[MIB];
        random.nextBytes(data);
        // The container's whole blocks: header and data, rounded up, as javax.crypto has to be fed.
        byte[] padded = Arrays.copyOf(data, (MIB + 6 + 15) / 16 * 16);
        byte[] container = KQControllerTools._Encrypt(key, data);
        byte[] block = Arrays.copyOf(data, 16);
        char[] text = new char[16384];
        for (int i = 0; i < text.length; i++) text[i] = (char) ('a' + random.nextInt(26));
        byte[] textBytes = new String(text).getBytes(StandardCharsets.ISO_8859_1);

        SecretKeySpec aesKey = new SecretKeySpec(key, "AES");
        Cipher cbcEncrypt = Cipher.getInstance("AES/CBC/NoPadding");
        cbcEncrypt.init(Cipher.ENCRYPT_MODE, aesKey, new IvParameterSpec(new byte[16]));
        Cipher cbcDecrypt = Cipher.getInstance("AES/CBC/NoPadding");
        cbcDecrypt.init(Cipher.DECRYPT_MODE, aesKey, new IvParameterSpec(new byte[16]));
        Cipher ecb = Cipher.getInstance("AES/ECB/NoPadding");
        ecb.init(Cipher.ENCRYPT_MODE, aesKey);
        MessageDigest md5 = MessageDigest.getInstance("MD5");
        // The JDK's AES intrinsics come with the optimising compiler, which wants many calls:
        // small ones first, so that the timed 1 MiB calls run on them.
        byte[] small = new byte[256];
        byte[] smallOut = new byte[256];
        for (int i = 0; i < 100_000; i++) {
            doFinal(cbcEncrypt, small, smallOut);
            doFinal(cbcDecrypt, small, smallOut);
        }

        System.out.printf("%-34s %12s %12s%n", "call", "median", "throughput");
        double encrypt = report("_Encrypt(key, 1 MiB)", MIB, rounds, 20, () -> KQControllerTools._Encrypt(key, data));
        byte[] out = new byte[padded.length + 16];
        double javaxEncrypt = report("javax AES/CBC encrypt 1 MiB", MIB, rounds, 20,
                () -> doFinal(cbcEncrypt, padded, out));
        double decrypt = report("_Decrypt(key, 1 MiB container)", MIB, rounds, 20,
                () -> KQControllerTools._Decrypt(key, container));
        double javaxDecrypt = report("javax AES/CBC decrypt 1 MiB", MIB, rounds, 20,
                () -> doFinal(cbcDecrypt, container, out));
        double aesCall = report("_AesEncrypt(key, 16 bytes)", 16, rounds, 200_000,
                () -> KQControllerTools._AesEncrypt(key, block));
        byte[] blockOut = new byte[16];
        double javaxBlock = report("javax AES/ECB 16 bytes", 16, rounds, 200_000, () -> doFinal(ecb, block, blockOut));
        double hash = report("getHash(char[16384])", text.length, rounds, 2_000, () -> KQControllerTools.getHash(text));
        double javaxHash = report("MessageDigest MD5 16 KiB", textBytes.length, rounds, 2_000,
                () -> md5.digest(textBytes));
        double[] at1k = containers("1 KiB", KIB, 20_000, rounds, key, data, cbcEncrypt, cbcDecrypt, out);
        double[] at16k = containers("16 KiB", 16 * KIB, 2_000, rounds, key, data, cbcEncrypt, cbcDecrypt, out);
        double hexCall = report("Bytes2Hex(16 bytes)", 16, rounds, 200_000, () -> KQControllerTools.Bytes2Hex(block));
        double hexLoop = report("plain Java hex loop 16 bytes", 16, rounds, 200_000, () -> hex(block));
        // What the VM spends on a new result alone (zeroed; at 1 MiB outside the thread's
        // allocation buffer), which _Decrypt pays and javax, writing into a buffer, does not.
        report("new byte[1 MiB]", MIB, rounds, 20, () -> new byte[MIB]);
        report("new byte[16 KiB]", 16 * KIB, rounds, 2_000, () -> new byte[16 * KIB]);
        byte[] copy = new byte[MIB];
        report("copy of 1 MiB (System.arraycopy)", MIB, rounds, 20, () -> {
            System.arraycopy(data, 0, copy, 0, MIB);
            return copy;
        });

        System.out.println();
        System.out.printf("_Encrypt / javax CBC encrypt:   %.2f%n", javaxEncrypt / encrypt);
        System.out.printf("_Decrypt / javax CBC decrypt:   %.2f%n", javaxDecrypt / decrypt);
        System.out.printf("_AesEncrypt ns per call:        %.0f (javax %.0f)%n", aesCall, javaxBlock);
        System.out.printf("getHash / MessageDigest MD5:    %.2f%n", javaxHash / hash);
        System.out.printf("_Encrypt 1 KiB / javax:         %.2f%n", at1k[1] / at1k[0]);
        System.out.printf("_Decrypt 1 KiB / javax:         %.2f%n", at1k[3] / at1k[2]);
        System.out.printf("_Encrypt 16 KiB / javax:        %.2f%n", at16k[1] / at16k[0]);
        System.out.printf("_Decrypt 16 KiB / javax:        %.2f%n", at16k[3] / at16k[2]);
        System.out.printf("Bytes2Hex ns per call:          %.0f (plain loop %.0f)%n", hexCall, hexLoop);
        System.out.printf("_AesEncrypt / javax ECB:        %.2f%n", aesCall / javaxBlock);
        System.out.printf("Bytes2Hex / plain loop:         %.2f%n", hexCall / hexLoop);
    }

    /**
     * _Encrypt and _Decrypt of `size` bytes beside javax CBC over the same blocks: the medians
     * of _Encrypt, javax encryption, _Decrypt, javax decryption.
     */
    private static double[] containers(String label, int size, int calls, int rounds, byte[] key, byte[] data,
            Cipher cbcEncrypt, Cipher cbcDecrypt, byte[] out) {
        byte[] plain = Arrays.copyOf(data, size);
        byte[] padded = Arrays.copyOf(data, (size + 6 + 15) / 16 * 16);
        byte[] container = KQControllerTools._Encrypt(key, plain);
        return new double[] {
            report("_Encrypt(key, " + label + ")", size, rounds, calls, () -> KQControllerTools._Encrypt(key, plain)),
            report("javax AES/CBC encrypt " + label, size, rounds, calls, () -> doFinal(cbcEncrypt, padded, out)),
            report("_Decrypt(key, " + label + " container)", size, rounds, calls,
                    () -> KQControllerTools._Decrypt(key, container)),
            report("javax AES/CBC decrypt " + label, size, rounds, calls, () -> doFinal(cbcDecrypt, container, out)),
        };
    }

    private static final byte[] DIGITS = "0123456789ABCDEF".getBytes(StandardCharsets.US_ASCII);

    /** What Bytes2Hex does, written plainly in Java: a new array of upper-case characters. */
    private static byte[] hex(byte[] bytes) {
        byte[] chars = new byte[2 * bytes.length];
        for (int i = 0; i < bytes.length; i++) {
            chars[2 * i] = DIGITS[(bytes[i] >> 4) & 0x0F];
            chars[2 * i + 1] = DIGITS[bytes[i] & 0x0F];
        }
        return chars;
    }

    /** Into a buffer made once: the JDK's best case. */
    private static byte[] doFinal(Cipher cipher, byte[] input, byte[] output) {
        try {
            cipher.doFinal(input, 0, input.length, output, 0);
            return output;
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    /** Prints and returns the median nanoseconds per call over `rounds` rounds of `calls` calls. */
    private static double report(String name, int bytes, int rounds, int calls, Supplier<Object> call) {
        if (!name.contains(only)) return Double.NaN;
        // Warm-up long enough for the JIT to compile the call site and its intrinsics.
        long warmUntil = System.nanoTime() + 1_500_000_000L;
        while (System.nanoTime() < warmUntil) {
            for (int i = 0; i < calls; i++) sink = call.get();
        }
        double[] perCall = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            long start = System.nanoTime();
            for (int i = 0; i < calls; i++) sink = call.get();
            perCall[r] = (System.nanoTime() - start) / (double) calls;
        }
        Arrays.sort(perCall);
        double median = perCall[rounds / 2];
        System.out.printf("%-34s %9.0f ns %9.0f MB/s%n", name, median, bytes / median * 1e3);
        return median;
    }
}
