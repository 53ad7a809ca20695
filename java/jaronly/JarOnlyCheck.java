import de.norbix.kqcommon.tools.KQControllerTools;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * What a program sees with nothing but the release jar on its class path, run from source
 * (java -cp kqtools-VERSION.jar JarOnlyCheck.java) beside the simulated controllers of
 * scripts/lib/with-simulators.sh: the library loads from the jar, init runs, a container makes the
 * round trip under a given key and under the library key, and a file goes to the controller
 * and back by TFTP and by encrypted large-block STFTP.
 */
public final class JarOnlyCheck {
    public static void main(String[] args) throws Exception {
        KQControllerTools.loadLibrary();
        KQControllerTools.init();

        byte[] key = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);
        byte[] data = "a container that leaves the jar-only VM and comes back".getBytes(StandardCharsets.UTF_8);
        expect(Arrays.equals(KQControllerTools._Decrypt(key, KQControllerTools._Encrypt(key, data)), data),
                "container round trip under a given key");
        expect(Arrays.equals(KQControllerTools._Decrypt(KQControllerTools._Encrypt(data)), data),
                "container round trip under the library key");
        byte[] keyText = KQControllerTools.keyCreate(true, "secret");
        expect(KQControllerTools.keyIsValid(keyText) && KQControllerTools.cryptActiv(keyText), "configuration key");

        byte[] file = new byte[40000];
        for (int i = 0; i < file.length; ++i) file[i] = (byte) (i * 7 + i / 251);
        KQControllerTools.tftpSend("127.0.0.1", "jar-only-tftp.bin", file.clone());
        expect(Arrays.equals(KQControllerTools.tftpRecv("127.0.0.1", "jar-only-tftp.bin"), file), "TFTP round trip");
        KQControllerTools.stftpSend(false, true, true, "127.0.0.2", "jar-only-stftp.bin", file.clone());
        expect(Arrays.equals(KQControllerTools.stftpRecv(false, true, true, "127.0.0.2", "jar-only-stftp.bin"), file),
                "encrypted large-block STFTP round trip");
        System.out.println("jar-only check passed in a " + System.getProperty("sun.arch.data.model") + "-bit VM ("
                + System.getProperty("java.home") + ")");
    }

    private static void expect(boolean ok, String what) {
        if (!ok) {
            System.err.println("jar-only check failed: " + what);
            System.exit(1);
        }
    }

    private JarOnlyCheck() {}
}
