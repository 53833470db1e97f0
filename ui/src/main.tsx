import { bridge } from './bridge';
import './styles/index.css';

// Placeholder root until the application views land: proves the bridge works
// end to end by logging through the native diagnostics command.
void bridge.invoke('diagnostic_log_cmd', { message: 'Page loaded' }).catch(() => {});
