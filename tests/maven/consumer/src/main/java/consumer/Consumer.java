package consumer;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/** A program built against the Maven artifact alone: the library loads from the jar and works. */
public final class Consumer {
    public static void main(String[] args) throws Exception {
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        byte[] data = "from a Maven build".getBytes(StandardCharsets.UTF_8);
        byte[] container = KQControllerTools._Encrypt(data);
        if (container == null || container.length % 16 != 0 || !Arrays.equals(KQControllerTools._Decrypt(container), data)) {
            System.err.println("consumer: the container round trip failed");
            System.exit(1);
        }
        System.out.println("consumer: library loaded from the artifact, " + container.length + "-byte container made and opened");
    }

    private Consumer() {}
}
