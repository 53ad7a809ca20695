package de.norbix.kqcommon.sim;

import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketException;
import java.net.SocketTimeoutException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.RejectedExecutionException;

/**
 * STFTP over TCP: TFTP packets in frames of a 2-byte big-endian length and the packet, one
 * connection per transfer, lock-step, no resending. Listens on IPv4 and, where it can, IPv6.
 */
final class StftpService {
    private static final int MAX_FRAME = 65535;

    private final SimulatedController sim;
    private final List<ServerSocket> listeners = new ArrayList<>();
    private final Set<Socket> open = ConcurrentHashMap.newKeySet();
    private final int port;
    private final int port6;

    /**
     * Listens on every address of {@code required} (the first picks the port when it is 0) and,
     * where it can, on those of {@code optional}.
     */
    StftpService(SimulatedController sim, List<InetAddress> required, List<InetAddress> optional) throws IOException {
        this.sim = sim;
        int p = sim.config.stftpPort;
        int p6 = -1;
        try {
            for (InetAddress a : required) {
                p = listen(a, p).getLocalPort();
                if (a instanceof java.net.Inet6Address && p6 < 0) p6 = p;
            }
            for (InetAddress a : optional) {
                try {
                    listen(a, p);
                    if (p6 < 0) p6 = p;
                } catch (SocketException e) {
                    // A host without IPv6 (or without ::1) still serves IPv4.
                }
            }
        } catch (IOException | RuntimeException e) {
            for (ServerSocket s : listeners) closeQuietly(s);
            throw e;
        }
        port = p;
        port6 = p6;
        for (ServerSocket s : listeners) {
            Thread t = new Thread(() -> accept(s), "simulated-controller-stftp");
            t.setDaemon(true);
            t.start();
        }
    }

    private ServerSocket listen(InetAddress address, int p) throws IOException {
        ServerSocket s = new ServerSocket();
        try {
            s.setReuseAddress(true);
            s.bind(new InetSocketAddress(address, p), 256);
        } catch (IOException e) {
            s.close();
            throw e;
        }
        listeners.add(s);
        return s;
    }

    int port() {
        return port;
    }

    int port6() {
        return port6;
    }

    void close() {
        for (ServerSocket s : listeners) closeQuietly(s);
        for (Socket s : open) closeQuietly(s);
    }

    private void accept(ServerSocket server) {
        while (!sim.isClosed()) {
            Socket s;
            try {
                s = server.accept();
            } catch (IOException e) {
                return;
            }
            Socket accepted = s;
            Integer owner = SocketOwners.tcp((InetSocketAddress) s.getRemoteSocketAddress(),
                    (InetSocketAddress) s.getLocalSocketAddress());
            sim.stftpPlaces.take(s.getLocalAddress(), s.getInetAddress(), owner, () -> begin(accepted, owner), why -> {
                try {
                    accepted.getOutputStream().write(frame(SimulatedController.tooManyClients()));
                } catch (IOException e) {
                    // the client learns it from the close
                }
                InetSocketAddress remote = (InetSocketAddress) accepted.getRemoteSocketAddress();
                InetAddress local = accepted.getLocalAddress();
                closeQuietly(accepted);
                sim.turnedAway(Transfer.Transport.STFTP, remote, local, why);
            });
        }
    }

    /** Serves a connection that has its place. */
    private void begin(Socket s, Integer owner) {
        open.add(s);
        Transfer t = sim.newTransfer(Transfer.Transport.STFTP, (InetSocketAddress) s.getRemoteSocketAddress(),
                s.getLocalAddress());
        try {
            sim.threads.execute(new Connection(s, t, owner));
        } catch (RejectedExecutionException e) {
            open.remove(s);
            sim.stftpPlaces.give(s.getLocalAddress(), s.getInetAddress(), owner);
            closeQuietly(s);
            t.close();
        }
    }

    /** Ends a connection's handling early; the outcome is already decided. */
    private static final class Ended extends Exception {
        private static final long serialVersionUID = 1L;
    }

    private final class Connection implements Runnable {
        private final Socket socket;
        private final Transfer transfer;
        private final InetSocketAddress local;
        private final InetSocketAddress remote;
        private final Integer owner;
        private InputStream in;
        private OutputStream out;
        private volatile ScriptRun run = new ScriptRun(null);
        private volatile boolean silent;
        private volatile boolean neverRead;
        private volatile boolean tooSlow;
        private OfbStream cipher;
        private volatile boolean overdue;

        Connection(Socket socket, Transfer transfer, Integer owner) {
            this.socket = socket;
            this.transfer = transfer;
            this.owner = owner;
            this.local = (InetSocketAddress) socket.getLocalSocketAddress();
            this.remote = (InetSocketAddress) socket.getRemoteSocketAddress();
        }

        @Override
        public void run() {
            java.util.concurrent.ScheduledFuture<?> limit = null;
            java.util.concurrent.ScheduledFuture<?> rate = null;
            try {
                limit = sim.timer.schedule(() -> {
                    overdue = true;
                    closeQuietly(socket);
                }, sim.config.transferNanos, java.util.concurrent.TimeUnit.NANOSECONDS);
                rate = sim.watchRate(transfer, () -> silent || neverRead || run.paced(), () -> {
                    tooSlow = true;
                    closeQuietly(socket);
                });
                socket.setTcpNoDelay(true);
                in = socket.getInputStream();
                out = socket.getOutputStream();
                serve();
            } catch (Ended e) {
                // outcome decided where it ended
            } catch (SocketTimeoutException e) {
                transfer.finish(Transfer.Outcome.TIMED_OUT, "nothing from the client for the idle time");
            } catch (IOException e) {
                if (overdue) {
                    transfer.finish(Transfer.Outcome.TIMED_OUT, "longer than the transfer time limit");
                } else if (tooSlow) {
                    transfer.finish(Transfer.Outcome.TIMED_OUT, sim.tooSlow());
                } else {
                    transfer.finish(sim.isClosed() ? Transfer.Outcome.STOPPED : Transfer.Outcome.CONNECTION_LOST,
                            "connection: " + e.getMessage());
                }
            } catch (InterruptedException e) {
                transfer.finish(Transfer.Outcome.STOPPED, "simulated controller closed");
            } catch (FileStore.Failed | RuntimeException | Error e) {
                failed(e);
            } finally {
                if (limit != null) limit.cancel(false);
                if (rate != null) rate.cancel(false);
                open.remove(socket);
                closeQuietly(socket);
                sim.stftpPlaces.give(local.getAddress(), remote.getAddress(), owner);
                transfer.close();
            }
        }

        /** The simulated controller's own failure: told to the client where possible, recorded as its own. */
        private void failed(Throwable e) {
            boolean memory = e instanceof OutOfMemoryError;
            try {
                sendPlain(Packets.error(!transfer.isRead() || memory ? Packets.DISK_FULL : 0));
            } catch (IOException | RuntimeException | Error ignored) {
                // the client learns it from the close
            }
            transfer.finish(Transfer.Outcome.FAILED, SimulatedController.ownFailure(e));
        }

        private void serve() throws IOException, InterruptedException, Ended, FileStore.Failed {
            neverRead = sim.scriptFor(local.getAddress(), null).neverRead;
            if (neverRead) {
                // Accepts, never reads: whatever the client writes stays in the socket buffers.
                sleep(sim.config.idleNanos);
                transfer.finish(Transfer.Outcome.TIMED_OUT, "never read, by script");
                return;
            }
            byte[] first = readFrame();
            Request req = Request.parse(first);
            if (req == null) {
                sendPlain(Packets.error(Packets.ILLEGAL_OPERATION));
                transfer.finish(Transfer.Outcome.PROTOCOL_ERROR, "malformed request");
                return;
            }
            Script script = sim.scriptForRequest(local.getAddress(), req);
            run = new ScriptRun(script);
            int blockSize = script.blockSize != 0 ? script.blockSize : sim.stftpBlockSize();
            transfer.setRequest(req, blockSize);
            if (!req.mode().equalsIgnoreCase("octet")) {
                sendPlain(Packets.error(Packets.ILLEGAL_OPERATION));
                transfer.finish(Transfer.Outcome.REFUSED, "mode " + req.mode() + " not supported");
                return;
            }
            silent = script.neverAnswer;
            if (silent) waitForSilence();
            if (script.refusal != null) {
                sendPlain(script.refusal);
                transfer.finish(Transfer.Outcome.REFUSED, "refused by script");
                return;
            }
            if (req.isEncrypted()) {
                if (sim.config.key == null) {
                    sendPlain(Packets.error(0, "no key for encrypted transfers"));
                    transfer.finish(Transfer.Outcome.REFUSED, "encrypted request, but no key set");
                    return;
                }
                cipher = new OfbStream(sim.config.key);
            }
            if (req.isRead()) serveRead(req, script, blockSize); else serveWrite(req, blockSize);
            ending(script);
        }

        private void serveRead(Request req, Script script, int blockSize) throws IOException, InterruptedException,
                Ended, FileStore.Failed {
            java.io.InputStream content;
            try {
                content = sim.contentFor(script, local.getAddress(), req.name());
            } catch (FileStore.Refused r) {
                refuse(r);
                return;
            }
            try (content) {
                int opcode = Packets.DATA | (cipher != null ? Packets.ENCRYPTED_FLAG : 0);
                byte[] block = new byte[blockSize];
                int number = 1;
                while (true) {
                    int n = SimulatedController.readBlock(content, block, blockSize, req.name());
                    byte[] data = Packets.data(opcode, number, block, 0, n);
                    transfer.appendData(block, 0, n);
                    if (cipher != null) cipher.apply(data, 4, n);
                    sendScripted(data);
                    byte[] ack = awaitPacket();
                    if (ack.length != 4 || Packets.opcode(ack) != Packets.ACK || Packets.block(ack) != number) {
                        unexpected(ack, "ACK " + number);
                    }
                    if (n < blockSize) {
                        transfer.finish(Transfer.Outcome.COMPLETED, "");
                        return;
                    }
                    number = (number + 1) & 0xFFFF;
                }
            }
        }

        private void serveWrite(Request req, int blockSize) throws IOException, InterruptedException, Ended,
                FileStore.Failed {
            FileStore.Upload upload;
            try {
                upload = sim.storeFor(local.getAddress()).upload(req.name());
            } catch (FileStore.Refused r) {
                refuse(r);
                return;
            }
            try (upload) {
                int opcode = Packets.DATA | (cipher != null ? Packets.ENCRYPTED_FLAG : 0);
                sendScripted(Packets.ack(0));
                int expected = 1;
                long size = 0;
                while (true) {
                    byte[] data = awaitPacket();
                    // Exactly as announced by the request: flagged DATA in an encrypted transfer, plain otherwise.
                    if (data.length < 4 || Packets.opcode(data) != opcode || Packets.block(data) != expected) {
                        unexpected(data, "DATA " + expected);
                    }
                    int n = data.length - 4;
                    if (n > blockSize) {
                        sendPlain(Packets.error(Packets.ILLEGAL_OPERATION));
                        transfer.finish(Transfer.Outcome.PROTOCOL_ERROR, "DATA " + expected + " of " + n + " bytes");
                        throw new Ended();
                    }
                    size += n;
                    if (size > sim.config.maxFileSize) {
                        sendPlain(Packets.error(Packets.DISK_FULL));
                        transfer.finish(Transfer.Outcome.REFUSED, SimulatedController.tooLarge(sim.config.maxFileSize));
                        throw new Ended();
                    }
                    if (cipher != null) cipher.apply(data, 4, n);
                    upload.write(run.stored(data, n), 4, n);
                    transfer.appendData(data, 4, n);
                    if (n < blockSize) {
                        try {
                            upload.commit();
                        } catch (FileStore.Refused r) {
                            refuse(r);
                            return;
                        }
                        sendScripted(Packets.ack(expected));
                        transfer.finish(Transfer.Outcome.COMPLETED, "");
                        return;
                    }
                    sendScripted(Packets.ack(expected));
                    expected = (expected + 1) & 0xFFFF;
                }
            }
        }

        /** After a transfer that went to its end: the scripted late close and trailing bytes. */
        private void ending(Script script) throws IOException, InterruptedException {
            if (transfer.outcome() != Transfer.Outcome.COMPLETED) return;
            if (script.trailingBytes != null) {
                write(script.trailingBytes, script.trailingNanos);
                transfer.record(Packet.Direction.SENT, Packet.Via.TRANSFER, local, remote, script.trailingBytes,
                        script.trailingBytes.length, true);
            }
            if (script.closeDelayNanos > 0) awaitClientClose(script.closeDelayNanos);
        }

        /** Waits up to {@code nanos} for the client to close, recording whatever it still sends. */
        private void awaitClientClose(long nanos) throws IOException {
            long deadline = System.nanoTime() + nanos;
            byte[] buf = new byte[4096];
            while (true) {
                long left = deadline - System.nanoTime();
                if (left <= 0) return;
                socket.setSoTimeout((int) Math.max(1, Math.min(Integer.MAX_VALUE, left / 1_000_000)));
                int r;
                try {
                    r = in.read(buf);
                } catch (SocketTimeoutException e) {
                    continue;
                }
                if (r < 0) return;
                transfer.record(Packet.Direction.RECEIVED, Packet.Via.TRANSFER, local, remote, buf, r, true);
            }
        }

        private void refuse(FileStore.Refused r) throws IOException {
            sendPlain(Packets.error(r.code));
            transfer.finish(Transfer.Outcome.REFUSED, r.getMessage());
        }

        /** Ends the transfer on a packet other than the awaited one. */
        private void unexpected(byte[] p, String awaited) throws IOException, Ended {
            if (p.length >= 2 && Packets.opcode(p) == Packets.ERROR) {
                transfer.finish(Transfer.Outcome.CLIENT_ERROR, "client sent " + Packets.describe(p));
            } else {
                sendPlain(Packets.error(Packets.ILLEGAL_OPERATION));
                transfer.finish(Transfer.Outcome.PROTOCOL_ERROR, "awaited " + awaited + ", got " + Packets.describe(p));
            }
            throw new Ended();
        }

        /** The next frame the script lets through; in silence, records until the client gives up. */
        private byte[] awaitPacket() throws IOException, InterruptedException, Ended {
            while (true) {
                if (silent) waitForSilence();
                byte[] p = readFrame();
                if (!run.ignores(p)) return p;
            }
        }

        /** Silent: records what arrives until an ERROR, the client's close or the idle time-out. */
        private void waitForSilence() throws IOException, Ended {
            while (true) {
                byte[] p;
                try {
                    p = readFrame();
                } catch (EOFException e) {
                    transfer.finish(Transfer.Outcome.CONNECTION_LOST, "client closed while the controller was silent");
                    throw new Ended();
                }
                if (p.length >= 2 && Packets.opcode(p) == Packets.ERROR) {
                    transfer.finish(Transfer.Outcome.CLIENT_ERROR, "client sent " + Packets.describe(p));
                    throw new Ended();
                }
            }
        }

        /** Reads and records one frame; EOFException when the client closes (mid-frame: recorded raw). */
        private byte[] readFrame() throws IOException {
            long deadline = System.nanoTime() + sim.config.idleNanos;  // for the whole frame, however it trickles
            byte[] prefix = new byte[2];
            readFully(prefix, null, deadline);
            int len = Packets.u16(prefix, 0);
            byte[] packet = new byte[len];
            readFully(packet, prefix, deadline);
            transfer.record(Packet.Direction.RECEIVED, Packet.Via.TRANSFER, local, remote, packet, len, false);
            return packet;
        }

        private void readFully(byte[] b, byte[] before, long deadline) throws IOException {
            int got = 0;
            while (got < b.length) {
                long left = deadline - System.nanoTime();
                if (left <= 0) throw new SocketTimeoutException("idle");
                socket.setSoTimeout((int) Math.max(1, Math.min(Integer.MAX_VALUE, left / 1_000_000)));
                int r = in.read(b, got, b.length - got);
                if (r < 0) {
                    int had = (before == null ? 0 : before.length) + got;
                    if (had > 0) {
                        byte[] part = new byte[had];
                        if (before != null) System.arraycopy(before, 0, part, 0, before.length);
                        System.arraycopy(b, 0, part, had - got, got);
                        transfer.record(Packet.Direction.RECEIVED, Packet.Via.TRANSFER, local, remote, part, had,
                                true);
                    }
                    throw new EOFException(had > 0 ? "closed in the middle of a frame" : "closed");
                }
                got += r;
            }
        }

        private void sendPlain(byte[] packet) throws IOException {
            out.write(frame(packet));
            out.flush();
            transfer.record(Packet.Direction.SENT, Packet.Via.TRANSFER, local, remote, packet, packet.length, false);
        }

        /** Sends {@code packet} as the script says; throws Ended when the script ended the transfer. */
        private void sendScripted(byte[] packet) throws IOException, InterruptedException, Ended {
            if (silent) return;
            ScriptRun.Plan plan = run.plan(packet, transfer.bytes());
            if (plan.delayNanos > 0) sleep(plan.delayNanos);
            if (plan.silenceAfter) silent = true;
            if (plan.drop) return;
            byte[] wire = frame(plan.bytes);
            if (plan.cutAfter >= 0) {
                byte[] part = Arrays.copyOf(wire, Math.min(plan.cutAfter, wire.length));
                write(part, plan.trickleNanos);
                transfer.record(Packet.Direction.SENT, Packet.Via.TRANSFER, local, remote, part, part.length, true);
                transfer.finish(Transfer.Outcome.SCRIPTED, part.length == 0
                        ? "closed in place of " + Packets.describe(plan.bytes) + ", by script"
                        : "closed after " + part.length + " bytes of a frame");
                throw new Ended();
            }
            for (int i = 0; i < plan.copies; i++) {
                write(wire, plan.trickleNanos);
                boolean raw = plan.trickleNanos > 0;
                byte[] recorded = raw ? wire : plan.bytes;
                transfer.record(Packet.Direction.SENT, Packet.Via.TRANSFER, local, remote, recorded, recorded.length,
                        raw);
            }
            if (plan.endsTransfer) {
                transfer.finish(Transfer.Outcome.SCRIPTED, "script sent " + Packets.describe(plan.bytes));
                throw new Ended();
            }
        }

        private void write(byte[] wire, long perByteNanos) throws IOException, InterruptedException {
            if (perByteNanos <= 0) {
                out.write(wire);
                out.flush();
                return;
            }
            for (int i = 0; i < wire.length; i++) {
                if (i > 0) sleep(perByteNanos);
                out.write(wire[i]);
                out.flush();
            }
        }
    }

    /** The frame of {@code packet}: its length in 2 big-endian bytes, then the packet. */
    static byte[] frame(byte[] packet) {
        if (packet.length > MAX_FRAME) throw new IllegalArgumentException("longer than a frame");
        byte[] f = new byte[2 + packet.length];
        Packets.putU16(f, 0, packet.length);
        System.arraycopy(packet, 0, f, 2, packet.length);
        return f;
    }

    private static void sleep(long nanos) throws InterruptedException {
        Thread.sleep(nanos / 1_000_000, (int) (nanos % 1_000_000));
    }

    private static void closeQuietly(java.io.Closeable c) {
        try {
            c.close();
        } catch (IOException e) {
            // nothing to do
        }
    }
}
