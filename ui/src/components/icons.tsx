// Line icons on a 24 x 24 view box, stroked in the current text colour.

interface IconProps {
  readonly size: number;
  readonly paths: readonly string[];
}

function Icon({ size, paths }: IconProps) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

export const MinimizeIcon = () => <Icon size={16} paths={["M5 12h14"]} />;
export const CloseIcon = () => <Icon size={16} paths={["M18 6 6 18", "m6 6 12 12"]} />;

export const HomeIcon = () => <Icon size={24} paths={["M3.5 11 12 4l8.5 7", "M6 9.5V20h12V9.5", "M10 20v-5.5h4V20"]} />;

export const GlobeIcon = () => (
  <Icon
    size={24}
    paths={["M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z", "M3.5 9h17", "M3.5 15h17", "M12 3c-3.6 4.5-3.6 13.5 0 18", "M12 3c3.6 4.5 3.6 13.5 0 18"]}
  />
);

export const GearIcon = () => (
  <Icon
    size={24}
    paths={[
      "M19.2 10.4 21.5 10.8 21.5 13.2 19.2 13.6 18.2 16 19.6 17.9 17.9 19.6 16 18.2 13.6 19.2 13.2 21.5 10.8 21.5 10.4 19.2 8 18.2 6.1 19.6 4.4 17.9 5.8 16 4.8 13.6 2.5 13.2 2.5 10.8 4.8 10.4 5.8 8 4.4 6.1 6.1 4.4 8 5.8 10.4 4.8 10.8 2.5 13.2 2.5 13.6 4.8 16 5.8 17.9 4.4 19.6 6.1 18.2 8z",
      "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
    ]}
  />
);
