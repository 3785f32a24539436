// Decodes the demo's text sensors: "temp=21.4;hum=48". Their other frames carry bytes of no
// known layout, which are reported as a warning.
function decodeUplink(input) {
  var text = String.fromCharCode.apply(null, input.bytes);
  var match = /^temp=(-?\d+(?:\.\d+)?);hum=(\d+)$/.exec(text);
  if (!match) {
    return { data: {}, warnings: ["不是 temp=…;hum=… 文本(" + input.bytes.length + " 字节)"] };
  }
  return { data: { temperature: parseFloat(match[1]), humidity: parseInt(match[2], 10) } };
}
