package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.sim.SimulatedController;
import java.io.PrintWriter;
import java.net.InetAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "simulate", mixinStandardHelpOptions = true,
        description = {"Runs the simulated controller until interrupted: TFTP on UDP port 69 and STFTP on TCP"
                + " port 57007, serving the files in DIR and storing the files sent to it there.",
                "Ports below 1024 need privileges; run it in a private network namespace"
                + " (unshare -rn) or choose other ports."},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool simulate ./controller-files",
                  "  kqtool simulate ./controller-files --large-blocks",
                  "  kqtool simulate ./files --address 127.0.0.1 --tftp-port 6969 --stftp-port 57070"})
final class SimulateCommand implements Callable<Integer> {
    @Spec CommandSpec command;

    @Parameters(index = "0", paramLabel = "DIR", description = "The controller's files (created if missing).")
    Path directory;

    @Option(names = "--address", paramLabel = "IPV4", defaultValue = "127.0.0.1",
            description = "The IPv4 address to listen on (default: ${DEFAULT-VALUE}).")
    String address;

    @Option(names = "--address6", paramLabel = "IPV6", defaultValue = "::1",
            description = "The IPv6 address STFTP also listens on (default: ${DEFAULT-VALUE}); 'none' for IPv4 only.")
    String address6;

    @Option(names = "--tftp-port", paramLabel = "PORT", defaultValue = "69",
            description = "The TFTP request port (default: ${DEFAULT-VALUE}).")
    int tftpPort;

    @Option(names = "--stftp-port", paramLabel = "PORT", defaultValue = "57007",
            description = "The STFTP port (default: ${DEFAULT-VALUE}).")
    int stftpPort;

    @Option(names = "--large-blocks", description = "STFTP with 16380-byte blocks (the client must use the same).")
    boolean largeBlocks;

    @Option(names = "--key", paramLabel = "HEX",
            description = "The library key for encrypted STFTP, 32 hexadecimal digits."
                    + " Default: the key file of the build tree beside kqtool.")
    String keyHex;

    @Option(names = "--key-file", paramLabel = "FILE", description = "Read the library key from FILE.")
    Path keyFile;

    @Override
    public Integer call() throws Exception {
        byte[] key = key();
        SimulatedController.Builder builder = SimulatedController.builder()
                .directory(directory)
                .address(numeric("--address", address))
                .address6("none".equals(address6) ? null : numeric("--address6", address6))
                .tftpPort(tftpPort)
                .stftpPort(stftpPort)
                .largeBlocks(largeBlocks)
                .transcripts(false);
        if (key != null) builder.key(key);
        PrintWriter out = command.commandLine().getOut();
        CountDownLatch stop = new CountDownLatch(1);
        try (SimulatedController sim = builder.start()) {
            Thread hook = new Thread(stop::countDown, "kqtool-simulate-stop");
            Runtime.getRuntime().addShutdownHook(hook);
            out.println("simulated controller ready: TFTP " + address + ":" + sim.tftpPort() + ", STFTP "
                    + address + ":" + sim.stftpPort()
                    + ("none".equals(address6) ? "" : " and [" + address6 + "]:" + sim.stftpPort())
                    + (largeBlocks ? " (16380-byte blocks)" : " (512-byte blocks)")
                    + (key == null ? ", no key: encrypted STFTP is refused" : "")
                    + "; files in " + sim.directory());
            out.flush();
            stop.await();
        }
        return 0;
    }

    private byte[] key() throws Exception {
        if (keyHex != null && keyFile != null) throw new ToolFailure("--key and --key-file cannot be combined");
        try {
            if (keyHex != null) return SimulatedController.parseKey(keyHex);
            Path file = keyFile;
            if (file == null) {
                String buildDir = System.getProperty("kq.build.dir");
                if (buildDir == null) return null;
                file = Path.of(buildDir, "library.key");
                if (!Files.isRegularFile(file)) return null;
            }
            return SimulatedController.parseKey(Files.readString(file));
        } catch (IllegalArgumentException e) {
            throw new ToolFailure("the library key must be 32 hexadecimal digits");
        }
    }

    private static InetAddress numeric(String option, String text) throws ToolFailure {
        try {
            return SimulatedController.literalAddress(text);
        } catch (IllegalArgumentException e) {
            throw new ToolFailure(option + ": not a numeric address: " + text);
        }
    }
}
