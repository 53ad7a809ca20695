package de.norbix.kqcommon.copies;

import de.norbix.kqcommon.tools.ControllerTransfer;
import de.norbix.kqcommon.tools.Transport;
import de.norbix.kqcommon.tools.KQControllerTools;

/**
 * Run with this jar before kqtools.jar on the class path, so that the VM finds the read and write
 * exceptions of this jar (the message's constructor only): each failure must still come as that
 * class with the library's message, and leave nothing pending. Prints one line per failure,
 * "CLASS|MESSAGE|CAUSE", and "done" at the end; nothing listens on port 57007.
 */
public final class CopiesCheck {
    private CopiesCheck() {}

    interface Call {
        void run() throws Exception;
    }

    static void report(Call call) {
        try {
            call.run();
            System.out.println("no failure");
        } catch (Exception e) {
            String cause = e.getCause() == null ? "" : e.getCause().getClass().getName() + ": " + e.getCause().getMessage();
            System.out.println(e.getClass().getName() + "|" + e.getMessage() + "|" + cause);
        }
    }

    public static void main(String[] args) throws Exception {
        // The copies are the classes the VM took.
        System.out.println("constructors " + de.norbix.kqcommon.tools.KQControllerConfigReadException.class.getConstructors().length
                + " " + de.norbix.kqcommon.tools.KQControllerConfigWriteException.class.getConstructors().length);
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        report(() -> KQControllerTools.stftpRecv(false, false, false, "127.0.0.1", "cfg"));
        report(() -> KQControllerTools.stftpSend(false, false, false, "127.0.0.1", "n".repeat(600), new byte[1]));
        report(() -> KQControllerTools.stftpRecv(true, false, false, "controller.example", "cfg"));
        report(() -> new ControllerTransfer().receive(Transport.stftp(), "127.0.0.1", "cfg"));
        ControllerTransfer cancelled = new ControllerTransfer();
        cancelled.cancel();
        report(() -> cancelled.send(Transport.udp(), "127.0.0.1", "cfg", new byte[1]));
        // Nothing was left pending: the next native call works.
        System.out.println(new String(KQControllerTools.Bytes2Hex(new byte[] {(byte) 0xAB}), "US-ASCII"));
        System.out.println("done");
    }
}
