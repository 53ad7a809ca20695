package de.norbix.kqcommon.sim;

import java.io.BufferedReader;
import java.io.IOException;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashSet;
import java.util.Set;

/**
 * Whose socket a loopback client's is, on Linux: the uid of the peer's end in the kernel's socket
 * tables ({@code /proc/net/tcp}, {@code tcp6}, {@code udp}, {@code udp6}), found by the address
 * and port the client sends from. Every local user comes from 127.0.0.1 (and may bind any
 * 127.x.y.z), so the address alone cannot tell one user from another. Read only when a loopback
 * client arrives, and only so many lines of each table: null where the owner is not learned
 * (another system, a peer gone meanwhile, sockets of several uids at that address, a table too long).
 */
final class SocketOwners {
    /** The most lines read of one table. */
    static final int MAX_LINES = 65536;

    private static final Path NET = Path.of("/proc/net");
    /** The column of the owner's uid in every table, after sl, the two addresses, st, the queues, tr:when and retrnsmt. */
    private static final int UID = 7;
    private static final int INODE = 9;

    private SocketOwners() {}

    /** The owner of the TCP client that connects from {@code client} to {@code server}, or null. */
    static Integer tcp(InetSocketAddress client, InetSocketAddress server) {
        if (!client.getAddress().isLoopbackAddress()) return null;
        return owner(NET, "tcp", client, server, false);
    }

    /** The owner of the UDP socket that sends from {@code client}, or null. */
    static Integer udp(InetSocketAddress client) {
        if (!client.getAddress().isLoopbackAddress()) return null;
        return owner(NET, "udp", client, null, true);
    }

    /**
     * The one uid among the sockets of {@code table} (and {@code table}6, where IPv4 peers show as
     * ::ffff:a.b.c.d) whose local end is {@code client} and, when {@code server} is given, whose
     * remote end is that; an unbound-address UDP socket (0.0.0.0 or :: at that port) counts where
     * {@code wildcard}. Sockets without an inode (a closed connection's time-wait) belong to nobody.
     */
    static Integer owner(Path net, String table, InetSocketAddress client, InetSocketAddress server, boolean wildcard) {
        Set<Integer> uids = new HashSet<>();
        for (boolean six : new boolean[] {false, true}) {
            byte[] address = client.getAddress().getAddress();
            if (six) address = mapped(address);
            else if (address.length != 4) continue;
            String local = endpoint(address, client.getPort());
            String any = endpoint(new byte[address.length], client.getPort());
            String remote = null;
            if (server != null) {
                byte[] s = server.getAddress().getAddress();
                if (six) s = mapped(s);
                else if (s.length != 4) continue;
                remote = endpoint(s, server.getPort());
            }
            Path file = net.resolve(six ? table + "6" : table);
            try (BufferedReader in = Files.newBufferedReader(file, StandardCharsets.US_ASCII)) {
                in.readLine();  // the heading
                int n = 0;
                for (String line; (line = in.readLine()) != null; ) {
                    if (++n > MAX_LINES) return null;
                    String[] f = line.trim().split("\\s+");
                    if (f.length <= INODE) continue;
                    boolean from = f[1].equals(local) || (wildcard && f[1].equals(any));
                    if (!from || (remote != null && !f[2].equals(remote)) || f[INODE].equals("0")) continue;
                    uids.add(Integer.valueOf(f[UID]));
                }
            } catch (IOException | RuntimeException e) {
                return null;  // no such table here, or not the layout read above
            }
        }
        return uids.size() == 1 ? uids.iterator().next() : null;
    }

    /** An IPv4 address as IPv6 sockets carry it (::ffff:a.b.c.d); an IPv6 one as it is. */
    static byte[] mapped(byte[] address) {
        if (address.length == 16) return address;
        byte[] six = new byte[16];
        six[10] = (byte) 0xff;
        six[11] = (byte) 0xff;
        System.arraycopy(address, 0, six, 12, 4);
        return six;
    }

    /**
     * An address and port as the tables write them: each 32-bit word of the address as the
     * system holds it in memory, in hexadecimal, then the port.
     */
    static String endpoint(byte[] address, int port) {
        StringBuilder text = new StringBuilder();
        ByteBuffer words = ByteBuffer.wrap(address).order(ByteOrder.nativeOrder());
        while (words.hasRemaining()) text.append(String.format("%08X", words.getInt()));
        return text.append(':').append(String.format("%04X", port)).toString();
    }
}
