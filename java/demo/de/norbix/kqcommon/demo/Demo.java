package de.norbix.kqcommon.demo;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.nio.charset.StandardCharsets;

/** A short tour of the library in a real VM. */
public final class Demo {
    private Demo() {}

    private static void step(String what, Object result) {
        System.out.printf("  %-44s %s%n", what, result);
    }

    public static void main(String[] args) throws Exception {
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        System.out.println("KQControllerTools native library loaded into " + System.getProperty("java.vm.name")
                + " " + System.getProperty("java.version"));
        byte[] hex = KQControllerTools.Bytes2Hex(new byte[] {0x0A, (byte) 0xFF, 0x10});
        step("Bytes2Hex {0x0A, 0xFF, 0x10}", new String(hex, StandardCharsets.US_ASCII));
        step("Hex2Bytes of that, length", KQControllerTools.Hex2Bytes(hex).length);
        step("ipv6Trim 2001:0DB8:0000:0000:0000:0000:0000:0001",
                KQControllerTools.ipv6Trim("2001:0DB8:0000:0000:0000:0000:0000:0001"));
        step("ipv4Trim 127.000.000.001 refused?", refused("127.000.000.001"));
        System.out.println("Tour finished: all steps succeeded.");
    }

    private static String refused(String text) {
        try {
            return "no: " + KQControllerTools.ipv4Trim(text);
        } catch (java.net.UnknownHostException e) {
            return "yes: " + e.getMessage();
        }
    }
}
