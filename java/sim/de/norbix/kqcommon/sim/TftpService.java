package de.norbix.kqcommon.sim;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.StandardSocketOptions;
import java.nio.ByteBuffer;
import java.nio.channels.ClosedByInterruptException;
import java.nio.channels.DatagramChannel;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Deque;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.RejectedExecutionException;

/**
 * TFTP over UDP (RFC 1350): requests arrive at the request port; each transfer runs on a
 * socket of its own (a new transfer ID) on its own thread.
 */
final class TftpService {
    private static final int BLOCK = 512;
    private static final int MAX_DATAGRAM = 65536;

    private final SimulatedController sim;
    private final java.net.InetAddress address;
    private final DatagramChannel listener;
    private final InetSocketAddress listenerAddress;
    private final Map<InetSocketAddress, UdpTransfer> active = new ConcurrentHashMap<>();
    /** Clients whose request waits for a place. */
    private final java.util.Set<InetSocketAddress> waiting = ConcurrentHashMap.newKeySet();
    private final List<Packet> strays = new ArrayList<>();
    private final Thread thread;
    /** Lingers beyond these many at once are skipped: a linger holds a thread and a socket, but no place. */
    private final java.util.concurrent.Semaphore lingering;

    TftpService(SimulatedController sim, java.net.InetAddress address, int port) throws IOException {
        this.sim = sim;
        this.address = address;
        lingering = new java.util.concurrent.Semaphore(sim.config.maxClients);
        listener = DatagramChannel.open();
        try {
            listener.setOption(StandardSocketOptions.SO_RCVBUF, 1 << 20);
            listener.bind(new InetSocketAddress(address, port));
        } catch (IOException | RuntimeException e) {
            listener.close();
            throw e;
        }
        listenerAddress = (InetSocketAddress) listener.getLocalAddress();
        thread = new Thread(this::listen, "simulated-controller-tftp");
        thread.setDaemon(true);
        thread.start();
    }

    int port() {
        return listenerAddress.getPort();
    }

    List<Packet> strays() {
        synchronized (strays) {
            return new ArrayList<>(strays);
        }
    }

    void close() {
        try {
            listener.close();
        } catch (IOException e) {
            // closing anyway
        }
        thread.interrupt();
        for (UdpTransfer t : active.values()) t.stop();
        // The port is only let go once the blocked receiver has left the channel: wait for it, so
        // that a controller started right after this one can bind the same port.
        try {
            thread.join(5000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void listen() {
        ByteBuffer buf = ByteBuffer.allocate(MAX_DATAGRAM);
        while (!sim.isClosed()) {
            InetSocketAddress src;
            byte[] bytes;
            try {
                buf.clear();
                src = (InetSocketAddress) listener.receive(buf);
                buf.flip();
                bytes = new byte[buf.remaining()];
                buf.get(bytes);
            } catch (IOException e) {
                return;
            }
            int opcode = bytes.length >= 2 ? Packets.opcode(bytes) : -1;
            boolean request = opcode == Packets.RRQ || opcode == Packets.WRQ;
            UdpTransfer running = active.get(src);
            // A request from the port of a transfer is a new transfer (the client's system gave
            // the port out again) unless it repeats that transfer's own request while that still
            // waits for the client. Once the last packet is out, the client may have all it needs
            // and have started anew before the transfer has taken its final ACK.
            if (running != null && !(request && running.admitsNewRequest(bytes))) {
                running.transfer.record(Packet.Direction.RECEIVED, Packet.Via.LISTENER, listenerAddress, src, bytes,
                        bytes.length, false);
                running.offer(bytes);
                continue;
            }
            if (request) {
                // A repeat of a request that waits for its place is no new request.
                if (!waiting.add(src)) continue;
                byte[] requestBytes = bytes;
                Integer owner = SocketOwners.udp(src);
                sim.tftpPlaces.take(address, src.getAddress(), owner, () -> {
                    begin(src, owner, requestBytes);
                    waiting.remove(src);
                }, why -> {
                    waiting.remove(src);
                    try {
                        listener.send(ByteBuffer.wrap(SimulatedController.tooManyClients()), src);
                    } catch (IOException e) {
                        // the client times out instead
                    }
                    sim.turnedAway(Transfer.Transport.TFTP, src, address, why);
                });
                continue;
            }
            stray(new Packet(Packet.Direction.RECEIVED, Packet.Via.LISTENER, listenerAddress, src, bytes, false));
            // No transfer of this client: RFC 1350 answers with an ERROR, but never an ERROR with one.
            if (opcode == Packets.ERROR) continue;
            byte[] answer = Packets.error(opcode == Packets.DATA || opcode == Packets.ACK
                    ? Packets.UNKNOWN_TRANSFER_ID : Packets.ILLEGAL_OPERATION);
            try {
                listener.send(ByteBuffer.wrap(answer), src);
                stray(new Packet(Packet.Direction.SENT, Packet.Via.LISTENER, listenerAddress, src, answer, false));
            } catch (IOException e) {
                // the client learns nothing, as if the datagram were lost
            }
        }
    }

    /** Starts the transfer of a request that has its place. */
    private void begin(InetSocketAddress src, Integer owner, byte[] bytes) {
        Transfer t = sim.newTransfer(Transfer.Transport.TFTP, src, address);
        t.record(Packet.Direction.RECEIVED, Packet.Via.LISTENER, listenerAddress, src, bytes, bytes.length, false);
        UdpTransfer u = new UdpTransfer(t, src, owner, bytes);
        active.put(src, u);
        try {
            sim.threads.execute(u);
        } catch (RejectedExecutionException e) {
            active.remove(src, u);
            u.leave();
            t.close();
        }
    }

    private void stray(Packet p) {
        synchronized (strays) {
            if (strays.size() < 10_000) strays.add(p);
        }
    }

    /** Thrown inside a transfer's thread when the simulated controller closes. */
    private static final class Stopped extends Exception {
        private static final long serialVersionUID = 1L;
    }

    /** Handles a packet that is not the awaited one; true when that ended the transfer. */
    private interface Other {
        boolean handle(byte[] packet) throws IOException, Stopped;
    }

    private final class UdpTransfer implements Runnable {
        final Transfer transfer;
        final InetSocketAddress client;
        /** Whose socket the client's is (null where unknown): its place is that owner's. */
        final Integer owner;
        final byte[] requestPacket;
        private final ConcurrentLinkedQueue<byte[]> fromListener = new ConcurrentLinkedQueue<>();
        private final Deque<byte[]> pending = new ArrayDeque<>();
        private final ByteBuffer buf = ByteBuffer.allocate(MAX_DATAGRAM);
        private volatile Selector selector;
        private volatile Thread runner;
        private DatagramChannel channel;
        private InetSocketAddress local;
        private DatagramChannel strangerPort;
        private DatagramChannel strangerAddress;
        private volatile ScriptRun run = new ScriptRun(null);
        private volatile boolean silent;
        private byte[] finalAck;
        private long lastAckNanos;
        private final long endNanos = System.nanoTime() + sim.config.transferNanos;
        private boolean placeGiven;
        private volatile boolean tooSlow;
        /** The transfer's last packet (the last DATA or the final ACK), once known. */
        private byte[] lastPacket;
        /** Set just before the last packet goes out to the client. */
        private volatile boolean lastOut;

        UdpTransfer(Transfer transfer, InetSocketAddress client, Integer owner, byte[] requestPacket) {
            this.transfer = transfer;
            this.client = client;
            this.owner = owner;
            this.requestPacket = requestPacket;
        }

        /** Whether a request from this transfer's client port starts a new transfer. */
        boolean admitsNewRequest(byte[] request) {
            return lastOut || transfer.isFinished() || !Arrays.equals(request, requestPacket);
        }

        void offer(byte[] packet) {
            fromListener.add(packet);
            Selector s = selector;
            if (s != null) s.wakeup();
        }

        /** Gives the client's place back, once: when the outcome is decided, before any linger. */
        void leave() {
            if (placeGiven) return;
            placeGiven = true;
            sim.tftpPlaces.give(address, client.getAddress(), owner);
        }

        void stop() {
            Thread t = runner;
            if (t != null) t.interrupt();
        }

        @Override
        public void run() {
            runner = Thread.currentThread();
            java.util.concurrent.ScheduledFuture<?> rate = null;
            try (Selector sel = Selector.open(); DatagramChannel ch = DatagramChannel.open()) {
                selector = sel;
                channel = ch;
                ch.bind(new InetSocketAddress(address, 0));
                ch.configureBlocking(false);
                ch.register(sel, SelectionKey.OP_READ);
                local = (InetSocketAddress) ch.getLocalAddress();
                rate = sim.watchRate(transfer, () -> silent || run.paced(), () -> {
                    tooSlow = true;
                    sel.wakeup();
                });
                serve();
                if (rate != null) rate.cancel(false);
                leave();
                if (transfer.outcome() != Transfer.Outcome.STOPPED && lingering.tryAcquire()) {
                    try {
                        linger();
                    } finally {
                        lingering.release();
                    }
                }
            } catch (Stopped | ClosedByInterruptException e) {
                transfer.finish(Transfer.Outcome.STOPPED, "simulated controller closed");
            } catch (IOException e) {
                transfer.finish(Transfer.Outcome.CONNECTION_LOST, "socket failed: " + e);
            } catch (FileStore.Failed | RuntimeException | Error e) {
                try {
                    sendPlain(Packets.error(!transfer.isRead() || e instanceof OutOfMemoryError ? Packets.DISK_FULL : 0),
                            client);
                } catch (IOException | RuntimeException | Error ignored) {
                    // the client times out instead
                }
                transfer.finish(Transfer.Outcome.FAILED, SimulatedController.ownFailure(e));
            } finally {
                if (rate != null) rate.cancel(false);
                closeQuietly(strangerPort);
                closeQuietly(strangerAddress);
                active.remove(client, this);
                leave();
                transfer.close();
            }
        }

        private void serve() throws IOException, Stopped, FileStore.Failed {
            Request req = Request.parse(requestPacket);
            if (req == null) {
                sendPlain(Packets.error(Packets.ILLEGAL_OPERATION), client);
                transfer.finish(Transfer.Outcome.PROTOCOL_ERROR, "malformed request");
                return;
            }
            Script script = sim.scriptForRequest(address, req);
            run = new ScriptRun(script);
            transfer.setRequest(req, BLOCK);
            // Only octet: netascii would change the bytes, and the controller's files are binary.
            if (!req.mode().equalsIgnoreCase("octet")) {
                sendPlain(Packets.error(Packets.ILLEGAL_OPERATION), client);
                transfer.finish(Transfer.Outcome.REFUSED, "mode " + req.mode() + " not supported");
                return;
            }
            // The encryption flag belongs to STFTP; over UDP such an opcode is no request.
            if (req.isEncrypted()) {
                sendPlain(Packets.error(Packets.ILLEGAL_OPERATION), client);
                transfer.finish(Transfer.Outcome.PROTOCOL_ERROR, "flagged request over UDP");
                return;
            }
            silent = script.neverAnswer;
            if (script.refusal != null) {
                if (!silent) sendPlain(script.refusal, client);
                transfer.finish(Transfer.Outcome.REFUSED, "refused by script");
                return;
            }
            if (req.isRead()) serveRead(req, script); else serveWrite(req);
        }

        private void refuse(FileStore.Refused r) throws IOException {
            sendPlain(Packets.error(r.code), client);
            transfer.finish(Transfer.Outcome.REFUSED, r.getMessage());
        }

        private void serveRead(Request req, Script script) throws IOException, Stopped, FileStore.Failed {
            java.io.InputStream content;
            try {
                content = sim.contentFor(script, address, req.name());
            } catch (FileStore.Refused r) {
                refuse(r);
                return;
            }
            try (content) {
                byte[] block = new byte[BLOCK];
                int number = 1;
                while (true) {
                    int n = SimulatedController.readBlock(content, block, BLOCK, req.name());
                    transfer.appendData(block, 0, n);
                    final int awaited = number;
                    byte[] data = Packets.data(Packets.DATA, number, block, 0, n);
                    if (n < BLOCK) lastPacket = data;
                    // A repeated ACK is not answered: resending on it doubles every packet from then on.
                    byte[] ack = exchange(data, p -> Packets.opcode(p) == Packets.ACK && Packets.block(p) == awaited,
                            Packets.ACK, p -> false);
                    if (ack == null) return;
                    if (n < BLOCK) {
                        leave();  // the place is free by the time the transfer shows finished
                        transfer.finish(Transfer.Outcome.COMPLETED, "");
                        return;
                    }
                    number = (number + 1) & 0xFFFF;
                }
            }
        }

        private void serveWrite(Request req) throws IOException, Stopped, FileStore.Failed {
            FileStore.Upload upload;
            try {
                upload = sim.storeFor(address).upload(req.name());
            } catch (FileStore.Refused r) {
                refuse(r);
                return;
            }
            try (upload) {
                byte[] ack = Packets.ack(0);
                int expected = 1;
                long size = 0;
                while (true) {
                    final int awaited = expected;
                    final byte[] lastAck = ack;
                    Other repeated = p -> Packets.opcode(p) == Packets.DATA
                            && Packets.block(p) == ((awaited - 1) & 0xFFFF) && reacks() && sendScripted(lastAck);
                    byte[] data = exchange(ack, p -> Packets.opcode(p) == Packets.DATA && Packets.block(p) == awaited,
                            Packets.DATA, repeated);
                    if (data == null) return;
                    int n = data.length - 4;
                    if (n > BLOCK) {
                        sendPlain(Packets.error(Packets.ILLEGAL_OPERATION), client);
                        transfer.finish(Transfer.Outcome.PROTOCOL_ERROR, "DATA " + awaited + " of " + n + " bytes");
                        return;
                    }
                    size += n;
                    if (size > sim.config.maxFileSize) {
                        sendPlain(Packets.error(Packets.DISK_FULL), client);
                        transfer.finish(Transfer.Outcome.REFUSED, SimulatedController.tooLarge(sim.config.maxFileSize));
                        return;
                    }
                    upload.write(run.stored(data, n), 4, n);
                    transfer.appendData(data, 4, n);
                    ack = Packets.ack(expected);
                    if (n < BLOCK) {
                        try {
                            upload.commit();
                        } catch (FileStore.Refused r) {
                            refuse(r);
                            return;
                        }
                        finalAck = ack;
                        lastPacket = ack;
                        if (sendScripted(ack)) return;
                        leave();
                        transfer.finish(Transfer.Outcome.COMPLETED, "");
                        return;
                    }
                    expected = (expected + 1) & 0xFFFF;
                }
            }
        }

        /**
         * Sends {@code packet} and waits for the packet that {@code awaited} accepts, sending
         * again after each time-out. Returns it, or null when the transfer ended (then finished).
         */
        private byte[] exchange(byte[] packet, java.util.function.Predicate<byte[]> awaited, int opcode, Other other)
                throws IOException, Stopped {
            if (sendScripted(packet)) return null;
            int tries = 0;
            long deadline = System.nanoTime() + waitNanos();
            while (true) {
                byte[] in = next(Math.min(deadline, endNanos));
                if (in == null && tooSlow) {
                    transfer.finish(Transfer.Outcome.TIMED_OUT, sim.tooSlow());
                    return null;
                }
                if (in == null && System.nanoTime() - endNanos >= 0) {
                    transfer.finish(Transfer.Outcome.TIMED_OUT, "longer than the transfer time limit");
                    return null;
                }
                if (in == null) {
                    if (silent) {
                        transfer.finish(Transfer.Outcome.TIMED_OUT, "nothing from the client for the idle time");
                        return null;
                    }
                    if (++tries > sim.config.retries) {
                        transfer.finish(Transfer.Outcome.TIMED_OUT, "no answer after " + sim.config.retries + " resends");
                        return null;
                    }
                    if (sendScripted(packet)) return null;
                    deadline = System.nanoTime() + waitNanos();
                    continue;
                }
                if (in.length >= 2 && Packets.opcode(in) == Packets.ERROR) {
                    transfer.finish(Transfer.Outcome.CLIENT_ERROR, "client sent " + Packets.describe(in));
                    return null;
                }
                if (in == REPEATED_REQUEST) continue;
                if (silent) {
                    deadline = System.nanoTime() + waitNanos();
                    continue;
                }
                if (awaited.test(in)) return in;
                if (in.length < 4 || Packets.opcode(in) != opcode) {
                    sendPlain(Packets.error(Packets.ILLEGAL_OPERATION), client);
                    transfer.finish(Transfer.Outcome.PROTOCOL_ERROR, "unexpected " + Packets.describe(in));
                    return null;
                }
                if (other.handle(in)) return null;
            }
        }

        /**
         * Whether a repeated DATA is acknowledged again: only when the last ACK went out at least
         * half a retransmission time-out ago. That answers a client whose ACK was lost, but a
         * client that resends on every duplicate ACK cannot start a growing storm.
         */
        private boolean reacks() {
            return sim.config.reackDuplicates && System.nanoTime() - lastAckNanos >= sim.config.retransmitNanos / 2;
        }

        private long waitNanos() {
            return silent ? sim.config.idleNanos : sim.config.retransmitNanos;
        }

        /** After the end: records late packets, and acknowledges a repeated last DATA again. */
        private void linger() throws IOException, Stopped {
            long until = System.nanoTime() + sim.config.lingerNanos;
            byte[] in;
            while ((in = next(until)) != null) {
                if (finalAck != null && in.length >= 4 && Packets.opcode(in) == Packets.DATA
                        && Packets.block(in) == Packets.block(finalAck) && reacks()) {
                    sendScripted(finalAck);
                }
            }
        }

        private final byte[] REPEATED_REQUEST = new byte[0];

        /**
         * The next packet from the client, by its transfer ID, to this transfer's socket, or an
         * ERROR it sent to the request port; null at the deadline. Datagrams from anybody else
         * are recorded and answered with ERROR 5; whatever reaches a stranger's socket is recorded.
         */
        private byte[] next(long deadline) throws IOException, Stopped {
            while (true) {
                if (Thread.interrupted() || sim.isClosed()) throw new Stopped();
                byte[] q = fromListener.poll();
                if (q != null) {
                    if (q.length >= 2 && Packets.opcode(q) == Packets.ERROR) return q;
                    // A repeated request: the transfer's own time-out already resends.
                    if (run.ignores(q)) continue;
                    return REPEATED_REQUEST;
                }
                if (!pending.isEmpty()) return pending.removeFirst();
                if (tooSlow) return null;
                long left = deadline - System.nanoTime();
                if (left <= 0) return null;
                selector.select(Math.max(1, left / 1_000_000));
                for (SelectionKey key : selector.selectedKeys()) {
                    DatagramChannel c = (DatagramChannel) key.channel();
                    drain(c);
                }
                selector.selectedKeys().clear();
            }
        }

        private void drain(DatagramChannel c) throws IOException {
            while (true) {
                buf.clear();
                InetSocketAddress src = (InetSocketAddress) c.receive(buf);
                if (src == null) return;
                buf.flip();
                byte[] bytes = Arrays.copyOf(buf.array(), buf.limit());
                InetSocketAddress at = (InetSocketAddress) c.getLocalAddress();
                if (c != channel) {
                    transfer.record(Packet.Direction.RECEIVED, Packet.Via.STRANGER, at, src, bytes, bytes.length, false);
                    continue;
                }
                transfer.record(Packet.Direction.RECEIVED, Packet.Via.TRANSFER, at, src, bytes, bytes.length, false);
                if (!src.equals(client)) {
                    // Not our client's transfer ID: RFC 1350 answers ERROR 5 and carries on.
                    sendPlain(Packets.error(Packets.UNKNOWN_TRANSFER_ID), src);
                    continue;
                }
                if (!run.ignores(bytes) && !lost()) pending.addLast(bytes);
            }
        }

        /** Whether the script's loss takes the next datagram; counted in the transfer when it does. */
        private boolean lost() {
            if (!run.loses()) return false;
            transfer.lostOne();
            return true;
        }

        private void sendPlain(byte[] packet, InetSocketAddress to) throws IOException {
            send(channel, Packet.Via.TRANSFER, packet, to);
        }

        private void send(DatagramChannel c, Packet.Via via, byte[] packet, InetSocketAddress to) throws IOException {
            c.send(ByteBuffer.wrap(packet), to);
            transfer.record(Packet.Direction.SENT, via, (InetSocketAddress) c.getLocalAddress(), to, packet,
                    packet.length, false);
        }

        /** Sends {@code packet} as the script says; true when the script ended the transfer. */
        private boolean sendScripted(byte[] packet) throws IOException, Stopped {
            if (silent) return false;
            ScriptRun.Plan plan = run.plan(packet, transfer.bytes());
            if (PacketKind.of(packet) == PacketKind.ACK) lastAckNanos = System.nanoTime();
            if (!plan.drop && plan.cutAfter < 0 && lost()) plan.drop = true;
            for (Script.Rule r : plan.injections) send(stranger(r.stranger), Packet.Via.STRANGER, r.bytes, client);
            if (plan.delayNanos > 0) sleep(plan.delayNanos);
            if (plan.silenceAfter) silent = true;
            if (!plan.drop && plan.cutAfter < 0) {
                if (packet == lastPacket) lastOut = true;
                DatagramChannel c = plan.via == null ? channel : stranger(plan.via);
                Packet.Via via = plan.via == null ? Packet.Via.TRANSFER : Packet.Via.STRANGER;
                for (int i = 0; i < plan.copies; i++) send(c, via, plan.bytes, client);
            }
            if (plan.endsTransfer) {
                transfer.finish(Transfer.Outcome.SCRIPTED, plan.cutAfter >= 0 ? "cut off before "
                        + Packets.describe(plan.bytes) + ", by script" : "script sent " + Packets.describe(plan.bytes));
                return true;
            }
            return false;
        }

        private DatagramChannel stranger(Script.Stranger kind) throws IOException {
            if (kind == Script.Stranger.PORT) {
                if (strangerPort == null) strangerPort = openStranger(address);
                return strangerPort;
            }
            if (strangerAddress == null) strangerAddress = openStranger(sim.config.strangerAddress);
            return strangerAddress;
        }

        private DatagramChannel openStranger(java.net.InetAddress address) throws IOException {
            DatagramChannel c = DatagramChannel.open();
            try {
                c.bind(new InetSocketAddress(address, 0));
                c.configureBlocking(false);
                c.register(selector, SelectionKey.OP_READ);
            } catch (IOException | RuntimeException e) {
                c.close();
                throw e;
            }
            return c;
        }

        private void sleep(long nanos) throws Stopped {
            try {
                Thread.sleep(nanos / 1_000_000, (int) (nanos % 1_000_000));
            } catch (InterruptedException e) {
                throw new Stopped();
            }
        }
    }

    private static void closeQuietly(DatagramChannel c) {
        if (c == null) return;
        try {
            c.close();
        } catch (IOException e) {
            // nothing to do
        }
    }
}
