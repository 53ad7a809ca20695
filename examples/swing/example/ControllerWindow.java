package example;

import de.norbix.kqcommon.tools.ControllerFailure;
import de.norbix.kqcommon.tools.ControllerTransfer;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.Transport;
import java.awt.BorderLayout;
import java.awt.GridBagConstraints;
import java.awt.GridBagLayout;
import java.awt.Insets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JComboBox;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JProgressBar;
import javax.swing.JTextField;
import javax.swing.SwingUtilities;

/**
 * A window that receives a file from a controller or sends one to it, with a progress bar and
 * Cancel, over {@link ControllerTransfer}. The transfer runs on a worker thread; its progress
 * and its end reach the event thread through {@link SwingUtilities#invokeLater}, and Cancel
 * calls {@link ControllerTransfer#cancel()} from the event thread, which never blocks.
 *
 * <p>Run it with the library on java.library.path:
 * {@code java -Djava.library.path=build -jar build/kqexample.jar [HOST [FILE [LOCAL]]]}.
 */
public final class ControllerWindow extends JPanel {
    private static final long serialVersionUID = 1L;

    private final JTextField host = field("host", 16);
    private final JTextField file = field("file", 16);
    private final JTextField local = field("local", 16);
    private final JComboBox<String> transport = new JComboBox<>(new String[] {"STFTP (TCP)", "TFTP (UDP)"});
    private final JButton receive = new JButton("Receive");
    private final JButton send = new JButton("Send");
    private final JButton cancel = new JButton("Cancel");
    private final JProgressBar bar = new JProgressBar(0, 1000);
    private final JLabel status = new JLabel("Ready");
    /** One transfer at a time, off the event thread. */
    private final transient ExecutorService worker = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "controller-transfer");
        t.setDaemon(true);
        return t;
    });
    /** The running transfer, or null; touched on the event thread only. */
    private transient ControllerTransfer running;

    /** The window's contents, its fields filled in with these texts. */
    public ControllerWindow(String hostText, String fileText, String localText) {
        super(new BorderLayout(8, 8));
        host.setText(hostText);
        file.setText(fileText);
        local.setText(localText);
        transport.setName("transport");
        receive.setName("receive");
        send.setName("send");
        cancel.setName("cancel");
        bar.setName("progress");
        bar.setStringPainted(true);
        bar.setString("");
        status.setName("status");
        cancel.setEnabled(false);

        JPanel fields = new JPanel(new GridBagLayout());
        row(fields, 0, "Controller", host);
        row(fields, 1, "File on it", file);
        row(fields, 2, "Local file", local);
        row(fields, 3, "Transport", transport);
        JPanel buttons = new JPanel();
        buttons.add(receive);
        buttons.add(send);
        buttons.add(cancel);
        JPanel bottom = new JPanel(new BorderLayout(4, 4));
        bottom.add(bar, BorderLayout.NORTH);
        bottom.add(status, BorderLayout.SOUTH);
        add(fields, BorderLayout.NORTH);
        add(buttons, BorderLayout.CENTER);
        add(bottom, BorderLayout.SOUTH);
        setBorder(BorderFactory.createEmptyBorder(10, 10, 10, 10));

        receive.addActionListener(e -> start(true));
        send.addActionListener(e -> start(false));
        cancel.addActionListener(e -> {
            if (running != null) running.cancel();
            status.setText("Cancelling...");
        });
    }

    private static JTextField field(String name, int columns) {
        JTextField f = new JTextField(columns);
        f.setName(name);
        return f;
    }

    private static void row(JPanel panel, int y, String label, java.awt.Component field) {
        GridBagConstraints c = new GridBagConstraints();
        c.gridy = y;
        c.insets = new Insets(2, 2, 2, 6);
        c.anchor = GridBagConstraints.LINE_START;
        panel.add(new JLabel(label), c);
        c.gridx = 1;
        c.weightx = 1;
        c.fill = GridBagConstraints.HORIZONTAL;
        panel.add(field, c);
    }

    /** Starts a receive or a send with what the fields say; on the event thread. */
    private void start(boolean isReceive) {
        String h = host.getText().strip();
        String name = file.getText().strip();
        Path path = Path.of(local.getText().strip());
        Transport via = transport.getSelectedIndex() == 1 ? Transport.udp() : Transport.stftp();
        ControllerTransfer t = new ControllerTransfer()
                .deadline(Duration.ofMinutes(5))
                .maxBytes(64L << 20)
                // On the worker's thread: hand the numbers to the event thread, never touch Swing here.
                .onProgress((done, total) -> SwingUtilities.invokeLater(() -> showProgress(done, total)));
        running = t;
        receive.setEnabled(false);
        send.setEnabled(false);
        cancel.setEnabled(true);
        bar.setValue(0);
        bar.setString("");
        status.setText((isReceive ? "Receiving " : "Sending ") + name + "...");
        long started = System.nanoTime();
        CompletableFuture<Long> job;
        if (isReceive) {
            CompletableFuture<byte[]> in = t.receiveAsync(via, h, name, worker);
            job = in.thenApplyAsync(data -> {
                try {
                    Files.write(path, data);
                } catch (java.io.IOException e) {
                    throw new CompletionException(e);
                }
                return (long) data.length;
            }, worker);
        } else {
            byte[] data;
            try {
                data = Files.readAllBytes(path);
            } catch (java.io.IOException e) {
                finished(null, e, isReceive, started);
                return;
            }
            CompletableFuture<Void> out = t.sendAsync(via, h, name, data, worker);
            job = out.thenApply(v -> (long) data.length);
        }
        job.whenComplete((bytes, failure) -> SwingUtilities.invokeLater(() -> finished(bytes, failure, isReceive,
                started)));
    }

    private void showProgress(long done, long total) {
        if (total > 0) {
            bar.setIndeterminate(false);
            bar.setValue((int) (done * 1000 / total));
        } else {
            // A receive does not know the file's length until it ends.
            bar.setIndeterminate(true);
        }
        bar.setString(done / 1024 + " KiB" + (total > 0 ? " of " + total / 1024 + " KiB" : ""));
    }

    private void finished(Long bytes, Throwable failure, boolean isReceive, long started) {
        running = null;
        receive.setEnabled(true);
        send.setEnabled(true);
        cancel.setEnabled(false);
        bar.setIndeterminate(false);
        if (failure == null) {
            bar.setValue(1000);
            status.setText(String.format("%s %d bytes in %.1f s", isReceive ? "Received" : "Sent", bytes,
                    (System.nanoTime() - started) / 1e9));
        } else {
            bar.setValue(0);
            status.setText(inWords(failure instanceof CompletionException && failure.getCause() != null
                    ? failure.getCause() : failure));
        }
    }

    /**
     * A failure for people: what its kind says, then the library's message. The message may be a
     * controller's ERROR text, so control characters go; and it never comes first, so that a
     * text starting "&lt;html&gt;" is not rendered as HTML by the label.
     */
    public static String inWords(Throwable failure) {
        String message = String.valueOf(failure.getMessage()).strip().replaceAll("\\p{Cntrl}", "?");
        if (!(failure instanceof ControllerFailure)) return "Failed: " + message;
        ControllerFailure f = (ControllerFailure) failure;
        String words = switch (f.kind()) {
            case CANCELLED -> "Cancelled";
            case DEADLINE -> "Took longer than allowed";
            case SIZE_LIMIT -> "The file is larger than allowed";
            case CONTROLLER_ERROR -> "The controller refused (ERROR " + f.controllerErrorCode() + ")";
            case CONNECT_REFUSED -> "Nothing listens at that address";
            case CONNECT_NO_ANSWER -> "Nothing answered at that address";
            case UNREACHABLE -> "That address cannot be reached";
            case BAD_ADDRESS -> "Not an address";
            case SOCKET -> "The system refused the connection";
            case NO_ANSWER -> "The controller stopped answering";
            case CONNECTION_LOST -> "The controller closed the connection";
            case PROTOCOL -> "The controller answered out of turn";
            case NAME_TOO_LONG -> "The file name is too long";
            case OUT_OF_MEMORY -> "Out of memory";
            case LOCAL_FILE -> "The file here could not be read or stored";
            case UNKNOWN -> "Failed";
        };
        return words + ": " + message;
    }

    /**
     * Opens the window: [HOST [FILE [LOCAL [receive|send]]]], by default 127.0.0.1, cfg.bin and
     * ./cfg.bin; with receive or send, that transfer starts at once.
     */
    public static void main(String[] args) throws Exception {
        if (java.awt.GraphicsEnvironment.isHeadless()) {
            System.err.println("ControllerWindow: no display to show a window on (DISPLAY is not set)");
            System.exit(1);
        }
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        String h = args.length > 0 ? args[0] : "127.0.0.1";
        String f = args.length > 1 ? args[1] : "cfg.bin";
        String l = args.length > 2 ? args[2] : "./" + f;
        String now = args.length > 3 ? args[3] : "";
        SwingUtilities.invokeLater(() -> {
            JFrame frame = new JFrame("Controller file");
            frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
            ControllerWindow window = new ControllerWindow(h, f, l);
            frame.setContentPane(window);
            frame.pack();
            frame.setLocationRelativeTo(null);
            frame.setVisible(true);
            if (now.equals("receive")) window.receive.doClick();
            if (now.equals("send")) window.send.doClick();
        });
    }
}
