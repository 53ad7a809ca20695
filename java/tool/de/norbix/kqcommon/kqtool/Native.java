package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.nio.charset.StandardCharsets;

/** Loads the native library on first use, and small conversions shared by the commands. */
final class Native {
    private static boolean ready;

    private Native() {}

    static synchronized void ready() throws Exception {
        if (ready) return;
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        ready = true;
    }

    /** Hexadecimal text (either case) to bytes, through the library. */
    static byte[] unhex(String what, String hex) throws Exception {
        ready();
        try {
            return KQControllerTools.Hex2Bytes(hex.getBytes(StandardCharsets.ISO_8859_1));
        } catch (NumberFormatException e) {
            throw new ToolFailure(what + " is not hexadecimal text: " + hex);
        }
    }

    static String hex(byte[] bytes) throws Exception {
        ready();
        return new String(KQControllerTools.Bytes2Hex(bytes), StandardCharsets.US_ASCII);
    }
}
