/** @type {import('tailwindcss').Config} */
// The page takes only Tailwind's base rules and the icon sizes from it; every
// other rule is the program's own (src/styles/index.css).
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  safelist: ['w-3', 'h-3', 'w-4', 'h-4', 'w-5', 'h-5'],
  corePlugins: ['preflight', 'width', 'height'],
  theme: {
    width: { 3: '0.75rem', 4: '1rem', 5: '1.25rem' },
    height: { 3: '0.75rem', 4: '1rem', 5: '1.25rem' },
    extend: {},
  },
  plugins: [],
};
