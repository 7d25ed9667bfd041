// Drives the installed esptool-js against the bootloader simulator of
// bench_flash_write over 127.0.0.1: a Web Serial port stand-in whose data go
// over one TCP connection and whose baud rate and DTR/RTS go over another.
// Usage: node esptool_js_peer.mjs <dataPort> <controlPort> <baud> <image> <stub|rom>

import net from "node:net";
import fs from "node:fs";
import crypto from "node:crypto";
import { ESPLoader, Transport } from "esptool-js";

const [dataPort, controlPort, baudText, imagePath, mode] = process.argv.slice(2);
const baud = Number(baudText);

function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port: Number(port) }, () => resolve(socket));
    socket.setNoDelay(true);
    socket.once("error", reject);
  });
}

class TcpSerialPort {
  constructor(data, control) {
    this.data = data;
    this.control = control;
    this.readable = null;
    this.writable = null;
    this.sink = null;
    data.on("data", (chunk) => {
      if (this.sink) this.sink.enqueue(new Uint8Array(chunk));
    });
  }
  getInfo() {
    return { usbVendorId: 0x10c4, usbProductId: 0xea60 };
  }
  async open(options) {
    this.control.write(`baud ${options.baudRate}\n`);
    this.readable = new ReadableStream({
      start: (controller) => {
        this.sink = controller;
      },
      cancel: () => {
        this.sink = null;
      },
    });
    this.writable = new WritableStream({
      write: (chunk) => new Promise((resolve) => this.data.write(Buffer.from(chunk), resolve)),
    });
  }
  async close() {
    if (this.sink) {
      try {
        this.sink.close();
      } catch {}
    }
    this.sink = null;
    this.readable = null;
    this.writable = null;
  }
  async setSignals(signals) {
    if (signals.dataTerminalReady !== undefined) this.control.write(`dtr ${signals.dataTerminalReady ? 1 : 0}\n`);
    if (signals.requestToSend !== undefined) this.control.write(`rts ${signals.requestToSend ? 1 : 0}\n`);
  }
  async forget() {}
}

const quiet = process.env.ALTROVA_PEER_TRACE
  ? { clean() {}, writeLine: (l) => console.error(l), write: (l) => console.error(l) }
  : { clean() {}, writeLine() {}, write() {} };

try {
  const data = await connect(dataPort);
  const control = await connect(controlPort);
  const port = new TcpSerialPort(data, control);
  const transport = new Transport(port, false);
  const loader = new ESPLoader({ transport, baudrate: baud, romBaudrate: 115200, terminal: quiet, debugLogging: false });
  await loader.detectChip("default_reset");
  if (mode === "stub") {
    await loader.runStub();
  }
  if (baud !== 115200) {
    await loader.changeBaud();
  }
  const image = new Uint8Array(fs.readFileSync(imagePath));
  await loader.writeFlash({
    fileArray: [{ data: image, address: 0x1000 }],
    flashMode: "keep",
    flashFreq: "keep",
    flashSize: "keep",
    eraseAll: false,
    compress: false,
    calculateMD5Hash: (bytes) => crypto.createHash("md5").update(bytes).digest("hex"),
  });
  data.destroy();
  control.destroy();
  process.exit(0);
} catch (error) {
  console.error(`peer failed: ${error && error.message ? error.message : error}`);
  process.exit(1);
}
