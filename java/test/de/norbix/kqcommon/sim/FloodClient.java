package de.norbix.kqcommon.sim;

import java.io.Closeable;
import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.util.ArrayList;
import java.util.List;

/**
 * Another local user's flood, run in a VM of its own (as another uid): COUNT idle clients of the
 * simulated controller at 127.0.0.1:PORT over TFTP (a read request, never acknowledged) or STFTP
 * (a connection that sends nothing), from 127.0.0.1 (SPREAD "one") or each from an address of its
 * own, 127.9.x.y ("spread"). Prints "holding" once every client has tried, then keeps them until
 * its standard input ends.
 *
 * <p>Usage: FloodClient TFTP|STFTP PORT COUNT one|spread
 */
public final class FloodClient {
    public static void main(String[] args) throws Exception {
        Transfer.Transport transport = Transfer.Transport.valueOf(args[0]);
        InetSocketAddress controller = new InetSocketAddress(InetAddress.getByName("127.0.0.1"), Integer.parseInt(args[1]));
        int count = Integer.parseInt(args[2]);
        boolean spread = args[3].equals("spread");
        byte[] rrq = Packets.request(Packets.RRQ, "f.bin", "octet");
        List<Closeable> held = new ArrayList<>();
        try {
            for (int i = 0; i < count; i++) {
                InetAddress from = InetAddress.getByAddress(
                        spread ? new byte[] {127, 9, (byte) (i / 250), (byte) (1 + i % 250)} : new byte[] {127, 0, 0, 1});
                if (transport == Transfer.Transport.TFTP) {
                    DatagramSocket udp = new DatagramSocket(new InetSocketAddress(from, 0));
                    held.add(udp);
                    udp.send(new DatagramPacket(rrq, rrq.length, controller));
                } else {
                    Socket tcp = new Socket();
                    held.add(tcp);
                    tcp.bind(new InetSocketAddress(from, 0));
                    try {
                        tcp.connect(controller, 5000);
                    } catch (IOException refused) {
                        // turned away: the controller may close at once
                    }
                }
            }
            System.out.println("holding");
            System.out.flush();
            while (System.in.read() >= 0) {
                // until the test closes standard input (or ends this VM)
            }
        } finally {
            for (Closeable c : held) c.close();
        }
    }

    private FloodClient() {}
}
