// Demo toolbar for the point-of-sale page: buttons that call the shell's
// window, browser and printing commands through window.nativeBridge.
// Each answer (or error text) is shown in #pos-tools-result and sent as a
// "pos-tools-result" event, so a test can click a button and read the answer.
(function () {
  'use strict';

  // A test receipt in ESC/POS: reset, text, feed, cut and drawer pulse.
  function testReceiptHex() {
    const ESC = 0x1b;
    const GS = 0x1d;
    const text = 'Tarvelo\nTicket de prueba\n' + new Date().toISOString() + '\n';
    const bytes = [ESC, 0x40];
    for (const ch of text) bytes.push(ch.charCodeAt(0) & 0x7f);
    bytes.push(ESC, 0x64, 3, GS, 0x56, 0x00, ESC, 0x70, 0x00, 0x19, 0xfa);
    return bytes.map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  function el(tag, props, children) {
    const node = document.createElement(tag);
    Object.assign(node, props || {});
    for (const child of children || []) node.append(child);
    return node;
  }

  function build() {
    if (document.getElementById('pos-tools')) return;
    const result = el('output', { id: 'pos-tools-result' });
    const printer = el('input', { id: 'pos-printer', placeholder: 'Impresora' });
    const link = el('input', { id: 'pos-link', value: 'https://example.com/' });

    function show(command, ok, value) {
      const text = ok ? JSON.stringify(value) : String(value);
      result.textContent = command + (ok ? ' → ' : ' ✗ ') + text;
      result.dataset.command = command;
      result.dataset.ok = String(ok);
      result.dataset.value = text;
      document.dispatchEvent(new CustomEvent('pos-tools-result',
        { detail: { command, ok, value } }));
    }

    async function call(command, args) {
      if (!window.nativeBridge) {
        show(command, false, 'window.nativeBridge no está disponible');
        return undefined;
      }
      try {
        const value = await window.nativeBridge.invoke(command, args);
        show(command, true, value);
        return value;
      } catch (error) {
        show(command, false, error);
        return undefined;
      }
    }

    function button(id, label, action) {
      return el('button', { id, type: 'button', textContent: label, onclick: action });
    }

    const bar = el('div', { id: 'pos-tools' }, [
      button('pos-fullscreen-on', 'Pantalla completa',
        () => call('controlar_ventana_pos', { accion: 'entrar' })),
      button('pos-fullscreen-off', 'Salir de pantalla completa',
        () => call('controlar_ventana_pos', { accion: 'salir' })),
      button('pos-minimize', 'Minimizar',
        () => call('controlar_ventana_pos', { accion: 'minimizar' })),
      button('pos-close', 'Cerrar',
        () => call('controlar_ventana_pos', { accion: 'cerrar' })),
      link,
      button('pos-open-link', 'Abrir enlace',
        () => call('abrir_en_navegador', { url: link.value })),
      printer,
      button('pos-list-printers', 'Impresoras', async () => {
        const names = await call('listar_impresoras_local');
        if (Array.isArray(names) && names.length && !printer.value) printer.value = names[0];
      }),
      button('pos-printer-status', 'Estado de la impresora',
        () => call('estado_impresora_local', { impresora: printer.value })),
      button('pos-print-test', 'Imprimir ticket de prueba',
        () => call('imprimir_bytes_local', { impresora: printer.value, datosHex: testReceiptHex() })),
      result,
    ]);
    bar.style.cssText = 'display:flex;flex-wrap:wrap;gap:6px;align-items:center;padding:6px;' +
      'background:#eef;color:#111;border-bottom:1px solid #99c;font:14px sans-serif';
    document.body.prepend(bar);
    // This computer's stored printer, when there is one, fills the name in.
    if (window.nativeBridge) {
      window.nativeBridge.invoke('leer_config_impresora_local').then((cfg) => {
        if (cfg && cfg.printer_name && !printer.value) printer.value = cfg.printer_name;
      }, () => {});
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', build);
  else build();
})();
