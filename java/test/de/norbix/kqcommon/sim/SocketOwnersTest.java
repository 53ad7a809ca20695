package de.norbix.kqcommon.sim;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Whose a loopback client's socket is, read from socket tables written as Linux writes them: the
 * client's end found in the IPv4 table or, as ::ffff:a.b.c.d, in the IPv6 one; nobody's where it
 * is not there, is a closed connection's leftover, or is held by several uids.
 */
class SocketOwnersTest {
    private static final String HEADING =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";

    @TempDir Path net;

    private static String line(String local, String remote, String state, int uid, long inode) {
        return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid
                + "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1";
    }

    private static String at(String address, int port) throws Exception {
        return SocketOwners.endpoint(InetAddress.getByName(address).getAddress(), port);
    }

    /** An IPv4 address's end as an IPv6 socket has it (::ffff:a.b.c.d). */
    private static String mapped(String address, int port) throws Exception {
        return SocketOwners.endpoint(SocketOwners.mapped(InetAddress.getByName(address).getAddress()), port);
    }

    /** The tables' own text for 127.0.0.1:22 on this (little-endian) machine, as /proc shows it. */
    @Test
    void anEndpointIsWrittenAsTheTablesWriteIt() throws Exception {
        org.junit.jupiter.api.Assumptions.assumeTrue(
                java.nio.ByteOrder.nativeOrder() == java.nio.ByteOrder.LITTLE_ENDIAN, "a little-endian machine");
        assertEquals("0100007F:0016", at("127.0.0.1", 22));
        assertEquals("0000000000000000FFFF00000100007F:0016", mapped("127.0.0.1", 22));
        assertEquals("00000000000000000000000001000000:0045", at("::1", 69));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "in the IPv4 table                       | tcp  | 4242 |      |       |      | 4242",
        "as ::ffff:a.b.c.d in the IPv6 table     | tcp6 | 4242 |      |       |      | 4242",
        "only the server's end                   |      |      |      |       |      |",
        "a closed connection's time-wait         | tcp  | 4242 | 06   | 0     |      |",
        "another connection from the same port   | tcp  | 4242 |      |       | 7000 |",
        "two uids at once                        | tcp  | 4242 |      |       | both |",
    })
    void aTcpClientsOwnerIsItsSocketsUid(String what, String table, Integer uid, String state, Long inode, String remote,
            Integer expected) throws Exception {
        String client = "127.9.0.7";
        String server = "127.0.0.1";
        List<String> tcp = new ArrayList<>(List.of(HEADING,
                line(at(server, 57007), at(client, 40000), "01", 0, 99)));  // the controller's own end
        List<String> tcp6 = new ArrayList<>(List.of(HEADING));
        if (table != null) {
            boolean six = table.equals("tcp6");
            String local = six ? mapped(client, 40000) : at(client, 40000);
            String far = "7000".equals(remote) ? at(server, 7000) : six ? mapped(server, 57007) : at(server, 57007);
            (six ? tcp6 : tcp).add(line(local, far, state == null ? "01" : state, uid, inode == null ? 12345 : inode));
            if ("both".equals(remote)) tcp6.add(line(mapped(client, 40000), mapped(server, 57007), "01", 4243, 12346));
        }
        Files.write(net.resolve("tcp"), tcp);
        Files.write(net.resolve("tcp6"), tcp6);
        assertEquals(expected, SocketOwners.owner(net, "tcp", new InetSocketAddress(client, 40000),
                new InetSocketAddress(server, 57007), false), what);
    }

    /** UDP: the socket bound to the client's address or unbound at its port; IPv6 clients in the IPv6 table alone. */
    @Test
    void aUdpClientsOwnerIsItsSocketsUid() throws Exception {
        Files.write(net.resolve("udp"), List.of(HEADING,
                line(at("127.9.0.7", 40000), at("0.0.0.0", 0), "07", 4242, 1),
                line(at("0.0.0.0", 40001), at("0.0.0.0", 0), "07", 4243, 2)));
        Files.write(net.resolve("udp6"), List.of(HEADING,
                line(at("::1", 40002), at("::", 0), "07", 4244, 3)));
        assertEquals(4242, SocketOwners.owner(net, "udp", new InetSocketAddress("127.9.0.7", 40000), null, true));
        assertEquals(4243, SocketOwners.owner(net, "udp", new InetSocketAddress("127.9.0.8", 40001), null, true));
        assertEquals(4244, SocketOwners.owner(net, "udp", new InetSocketAddress("::1", 40002), null, true));
        assertEquals(null, SocketOwners.owner(net, "udp", new InetSocketAddress("127.9.0.7", 40003), null, true));
    }

    /** A table longer than the bound is not read to its end: the owner is not learned. */
    @Test
    void aTableIsReadOnlySoFar() throws Exception {
        List<String> udp = new ArrayList<>(List.of(HEADING));
        for (int i = 0; i < SocketOwners.MAX_LINES; i++) udp.add(line(at("127.0.0.2", 1 + i % 60000), at("0.0.0.0", 0), "07", 1, 1));
        udp.add(line(at("127.9.0.7", 40000), at("0.0.0.0", 0), "07", 4242, 1));
        Files.write(net.resolve("udp"), udp);
        Files.write(net.resolve("udp6"), List.of(HEADING));
        assertEquals(null, SocketOwners.owner(net, "udp", new InetSocketAddress("127.9.0.7", 40000), null, true));
    }
}
