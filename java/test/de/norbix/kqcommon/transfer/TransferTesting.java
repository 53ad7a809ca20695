package de.norbix.kqcommon.transfer;

import de.norbix.kqcommon.sim.SimulatedController;
import java.net.BindException;
import java.util.Random;

/** What the transfer tests share: starting the controller on its fixed ports, and file contents. */
final class TransferTesting {
    private TransferTesting() {}

    /**
     * Starts the controller, retrying for a while when its port is still taken: the previous
     * test's controller can hold it for a moment after its close returned (the JDK closes a
     * socket fully only when a thread blocked on it has left).
     */
    static SimulatedController start(SimulatedController.Builder builder) throws Exception {
        for (int attempt = 1;; attempt++) {
            try {
                return builder.start();
            } catch (BindException e) {
                if (attempt == 50) throw e;
                Thread.sleep(50);
            }
        }
    }

    /** {@code n} random bytes, the same for the same seed. */
    static byte[] contents(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }
}
